-- wrk script: cycles through GET /health, POST /geo/distance and
-- POST /dispatch/rank, and counts every reply that is not 200 (wrk's own
-- "Non-2xx or 3xx" line lets 3xx through). done() prints
-- "non-200 replies: N" and the statuses seen.
local requests = {}
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  local json = { ["Content-Type"] = "application/json" }
  requests = {
    wrk.format("GET", "/health"),
    wrk.format("POST", "/geo/distance", json,
               '{"lat1":-23.5505,"lng1":-46.6333,"lat2":-22.9068,"lng2":-43.1729}'),
    wrk.format("POST", "/dispatch/rank", json,
               '{"ticket":{"priority":"normal","category_skill_ids":[3]},' ..
               '"technicians":[{"id":1,"name":"Ana","load":2},{"id":2,"name":"Rui"}]}'),
  }
  bad = 0
  statuses = ""
  n = 0
end

function request()
  n = n + 1
  return requests[(n % #requests) + 1]
end

function response(status, headers, body)
  if status ~= 200 then
    bad = bad + 1
    if #statuses < 200 then statuses = statuses .. " " .. status end
  end
end

function done(summary, latency, requests)
  local total = 0
  local seen = ""
  for _, t in ipairs(threads) do
    total = total + t:get("bad")
    seen = seen .. t:get("statuses")
  end
  io.write(string.format("non-200 replies: %d%s\n", total, seen))
end
