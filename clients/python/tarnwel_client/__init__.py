"""A Python client of tarnwel-engine, standard library only (Python >= 3.10).

    from tarnwel_client import EngineClient, odoo
    engine = EngineClient("http://localhost:8080")
    engine.geo_distance(lat1=0, lng1=0, lat2=0, lng2=1)
    # {'distance_km': 111.195, 'distance_m': 111194.93}

`tarnwel_client.odoo` turns records as Odoo's read() gives them into bodies
the service accepts.
"""
from tarnwel_client.client import (
    BodyRefused,
    EngineBusy,
    EngineClient,
    EngineError,
    EngineUnreachable,
)

__all__ = ["BodyRefused", "EngineBusy", "EngineClient", "EngineError", "EngineUnreachable"]
