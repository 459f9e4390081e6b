-- wrk script: sends PIPELINE (default 8) requests in one write and counts
-- each reply. The request is GET <path of the URL>, or POST /geo/distance
-- with the body of geo_distance.lua when the URL's path is /geo/distance.
local depth = tonumber(os.getenv("PIPELINE") or "8")
local batch

init = function(args)
  local one
  if wrk.path == "/geo/distance" then
    one = wrk.format("POST", "/geo/distance", { ["Content-Type"] = "application/json" },
      '{"lat1":-23.5505,"lng1":-46.6333,"lat2":-22.9068,"lng2":-43.1729}')
  else
    one = wrk.format("GET", wrk.path)
  end
  local parts = {}
  for i = 1, depth do parts[i] = one end
  batch = table.concat(parts)
end

request = function()
  return batch
end
