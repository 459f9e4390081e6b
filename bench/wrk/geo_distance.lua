-- wrk script: POST /geo/distance with a fixed body (Sao Paulo to Rio de Janeiro).
wrk.method = "POST"
wrk.path = "/geo/distance"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"lat1":-23.5505,"lng1":-46.6333,"lat2":-22.9068,"lng2":-43.1729}'
