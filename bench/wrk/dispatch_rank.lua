-- POST /dispatch/rank with a ticket and 20 technicians, the size of a busy
-- dispatch board. The body is built once, deterministically; every request
-- sends the same bytes. Replies other than 200 are counted and reported.

local parts = {}
for i = 0, 19 do
  parts[#parts + 1] = string.format(
    '{"id":%d,"name":"Técnico %d","skill_ids":[%d,%d,%d],' ..
    '"current_latitude":%.6f,"current_longitude":%.6f,"write_date":"%s",' ..
    '"work_radius_km":%d,"max_concurrent_tickets":%d,"tickets_today":%d,' ..
    '"max_daily_tickets":6,"experience_years":%.1f,"load":%d}',
    1000 + i, i, i % 5, (i * 7) % 6, (i * 3) % 4,
    -23.55 + ((i * 37) % 100 - 50) / 200.0, -46.63 + ((i * 53) % 100 - 50) / 200.0,
    (i % 4 == 0) and "2020-01-01 00:00:00" or "", 10 + i % 40, 1 + i % 3, i % 5,
    (i * 13 % 150) / 10.0, i % 4)
end

wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"ticket":{"id":1,"name":"Poste caído na Rua A","priority":"High",' ..
  '"category_id":[3,"Rede"],"category_skill_ids":[1,2,3],' ..
  '"location_latitude":-23.55,"location_longitude":-46.63,' ..
  '"sla_response_deadline":"2099-01-01 10:00:00"},' ..
  '"technicians":[' .. table.concat(parts, ",") .. '],' ..
  '"config":{"specific_min_skills":2}}'

local non200 = 0

function response(status, headers, body)
  if status ~= 200 then non200 = non200 + 1 end
end

function done(summary, latency, requests)
  io.write(string.format("requests/s: %.0f  non-200 replies: %d\n",
    summary.requests / (summary.duration / 1e6), non200))
end
