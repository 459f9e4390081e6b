"""The README's Odoo snippet runs as written: its model method, under a
stand-in for the few Odoo names it uses, ranks read()-shaped records
through the real binary and turns a refused value into a UserError."""
import os
import pathlib
import re
import sys
import types
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.dirname(__file__))

from test_client import Engine  # noqa: E402

README = pathlib.Path(__file__).resolve().parents[3] / "README.md"


class UserError(Exception):
    pass


def install_odoo_stand_in():
    odoo = types.ModuleType("odoo")
    odoo.models = types.SimpleNamespace(Model=object)
    odoo._ = lambda text, *args: text % args if args else text
    exceptions = types.ModuleType("odoo.exceptions")
    exceptions.UserError = UserError
    odoo.exceptions = exceptions
    sys.modules["odoo"] = odoo
    sys.modules["odoo.exceptions"] = exceptions


class Records:
    """What the method touches of a recordset: read(), ids, ensure_one()."""

    def __init__(self, rows):
        self.rows = rows
        self.ids = [r["id"] for r in rows]

    def read(self, fields):
        return [{k: r[k] for k in fields if k in r} for r in self.rows]

    def ensure_one(self):
        assert len(self.rows) == 1


class Env(dict):
    def __init__(self, url, employees):
        super().__init__()
        params = types.SimpleNamespace(get_param=lambda key, default=None: url)
        self["ir.config_parameter"] = types.SimpleNamespace(sudo=lambda: params)
        self["hr.employee"] = types.SimpleNamespace(search=lambda domain: employees)


class ReadmeSnippet(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        block = re.search(r"```python\n(.*?)```", README.read_text(), re.S)
        assert block, "no python block in README.md"
        install_odoo_stand_in()
        cls.namespace = {}
        exec(compile(block.group(1), "README.md", "exec"), cls.namespace)
        cls.engine = Engine()

    @classmethod
    def tearDownClass(cls):
        cls.engine.stop()

    def ticket(self, employees):
        model = self.namespace["HelpdeskTicket"]
        ticket = model.__new__(model)
        row = {"id": 41, "name": "Disjuntor", "priority": "normal", "location_latitude": -23.55,
               "location_longitude": -46.63, "sla_response_deadline": False}
        records = Records([row])
        ticket.read, ticket.ensure_one = records.read, records.ensure_one
        ticket.env = Env(self.engine.url, Records(employees))
        ticket.category_id = types.SimpleNamespace(skill_ids=Records([{"id": 1}, {"id": 2}]))
        return ticket

    def test_ranks_read_shaped_records(self):
        employees = [
            {"id": 7, "name": "Ana", "skill_ids": [1, 2], "current_latitude": -23.56,
             "current_longitude": -46.64, "write_date": False, "experience_years": 6.0,
             "tickets_today": 1.0, "max_daily_tickets": 6.0},
            {"id": 8, "name": "Rui", "skill_ids": [], "current_latitude": False,
             "current_longitude": False, "write_date": False, "experience_years": 1.0,
             "tickets_today": False, "max_daily_tickets": False},
        ]
        ranked = self.ticket(employees).action_rank_technicians()
        # Two skills asked: specialist mode keeps Ana alone.
        self.assertEqual([t for t, _ in ranked], [7])

    def test_an_unconvertible_value_is_a_user_error(self):
        employees = [{"id": 7, "name": "Ana", "tickets_today": 1.5}]
        with self.assertRaises(UserError) as caught:
            self.ticket(employees).action_rank_technicians()
        self.assertEqual(str(caught.exception), "Cannot rank technicians: cannot convert: "
                         "technicians[0].tickets_today: 1.5 is not a whole number")


if __name__ == "__main__":
    unittest.main()
