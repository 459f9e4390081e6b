#!/usr/bin/env bash
# Writes the seed corpora fuzz/corpus/<target>/ from requests the tests use.
# Run from anywhere; rewrites the seeds it names and leaves other files alone.
set -euo pipefail
cd "$(dirname "$0")/corpus"

geo_distance='{"lat1":0,"lng1":0,"lat2":0,"lng2":1}'
geo_far='{"lat1":-12,"lng1":-180,"lat2":12,"lng2":0}'
geo_inside='{"lat":0,"lng":0.001,"center_lat":0,"center_lng":0}'
geo_radius='{"lng":0.00179868,"radius_m":200}'
score='{"ticket":{"id":3,"priority":"Critical","category_id":{"id":4},"category_skill_ids":[1,2],"location_latitude":0,"location_longitude":0,"sla_response_deadline":"2000-01-01 00:00:00"},"technicians":[{"id":5,"name":"Ana","skill_ids":[1],"current_latitude":0,"current_longitude":0.08993216,"experience_years":2,"load":1},{"id":3,"name":"Bia","skill_ids":[],"current_latitude":0,"current_longitude":0,"write_date":"2000-01-01 00:00:00","experience_years":12},{"id":9,"name":"Caio","experience_years":1}]}'
rank='{"ticket":{"priority":"normal","category_skill_ids":[3]},"technicians":[{"id":1,"name":"Ana","load":2,"skill_ids":[3]},{"id":2,"name":"Rui","is_specialist":true}],"config":{"specific_min_skills":2}}'
purchase='{"items_demanded":[{"product_name":"Cabo","qty":10},{"product_name":"Disjuntor","qty":2}],"supplier_quotes":[{"supplier_name":"Alfa","freight":30,"delivery_days":5,"items":[{"product_name":"cabo","price":2.5},{"product_name":"disjuntor","price":40}]},{"supplier_name":"Beta","freight":10,"delivery_days":2,"items":[{"product_name":"CABO","price":3},{"product_name":"Disjuntor","price":45}]},{"supplier_name":"Gama","freight":5,"delivery_days":9,"items":[{"product_name":"Cabo","price":1,"sku":"C-1","qty":3}]}]}'
odd_text='{"lat1":1e-7,"LNG1":-0,"lat2":"\u00e7\ud83d\ude00","\u017fkip":[null,true,{"a":[]}]}'

# http_connection: whole requests, one or several per connection.
post() {  # post <path> <body> [extra header lines]
  printf 'POST %s HTTP/1.1\r\nHost: x\r\n%bContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s' \
    "$1" "${3:-}" "${#2}" "$2"
}
mkdir -p http_connection
cd http_connection
printf 'GET /health HTTP/1.1\r\nHost: x\r\n\r\n' > health
printf 'GET /health HTTP/1.0\r\n\r\n' > health_http10
printf 'HEAD /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n' > head_close
printf 'OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\nOPTIONS /geo/distance HTTP/1.1\r\nHost: x\r\n\r\n' > options
printf 'GET http://user@h:80/health?x=1#f HTTP/1.1\r\nHost: y\r\n\r\n' > absolute_target
printf 'GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\nDELETE /health HTTP/1.1\r\nHost: x\r\n\r\n' > not_found
printf 'GARBAGE\r\n\r\n' > bad_request
post /geo/distance "$geo_distance" > geo_distance
post /geo/inside "$geo_inside" > geo_inside
post /dispatch/score "$score" > dispatch_score
post /dispatch/rank "$rank" > dispatch_rank
post /purchase/optimize "$purchase" > purchase
post /geo/distance '{"lat1":"0"}' 'Expect: 100-continue\r\n' > expect_continue
{ post /geo/distance "$geo_far"; post /geo/inside "$geo_radius" 'Connection: close\r\n'; } > pipelined
printf 'POST /geo/distance HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n{"lat1":0,"lng1"\r\n15;ext=1\r\n:0,"lat2":0,"lng2":1}\r\n0\r\nTrailer: t\r\n\r\n' > chunked
printf 'POST /geo/distance HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\n{}' > too_large
cd ..

# request_readers: the first byte picks the record (0 distance, 1 inside,
# 2 score, 3 rank, 4 purchase).
mkdir -p request_readers
cd request_readers
{ printf '\0'; printf '%s' "$geo_distance"; } > geo_distance
{ printf '\0'; printf '%s' "$odd_text"; } > geo_odd_text
{ printf '\1'; printf '%s' "$geo_inside"; } > geo_inside
{ printf '\2'; printf '%s' "$score"; } > dispatch_score
{ printf '\3'; printf '%s' "$rank"; } > dispatch_rank
{ printf '\4'; printf '%s' "$purchase"; } > purchase
{ printf '\4'; printf ' null trailing'; } > null_body
cd ..

# odoo_time: the accepted forms and near misses.
mkdir -p odoo_time
cd odoo_time
printf '2024-03-01 10:00:00' > utc_space
printf '2024-03-01T10:00:00Z' > rfc3339_z
printf '2024-03-01T10:00:00-03:00' > offset
printf '2024-03-01T10:00:00,25+00:00' > comma_fraction
printf '2024-03-01T10:00:00.1234567891Z' > long_fraction
printf '2024-02-29 9:05:07' > leap_day_short_hour
printf '\xe3\x80\x80\xe2\x80\xa82024-03-01T10:00:00Z\xe2\x80\xa9\xc2\x85' > unicode_space
printf '2024-03-01T10:00:00+0300' > offset_without_colon
cd ..

# basket_differential: raw bytes the decoder turns into small requests.
mkdir -p basket_differential
cd basket_differential
printf '\x03\x01\x02\x00\x05\x01\x00\x07\x03\x02\x01\x04\x00\x03\x01\x02\x05\x00\x01\x02\x03' > small
printf '\xff\xfe\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0\xc0\xd0\xe0\xf0\x01\x11\x21\x31\x41\x51\x61\x71\x81' > spread
head -c 64 < /dev/zero | tr '\0' '\5' > fives
cd ..

# request_cost: the decoder reads its choices from the last byte backwards
# (FuzzedDataProvider), so each seed lists them in reading order and is
# written reversed. Purchase: 1 (purchase), product names, supplier names,
# prices, freight, days (0 distinct/equal, 1 one name, 2 case variants or
# spread, 3 pool), quote every product, then each count as a power of two
# and an addend: lines, suppliers, lines per quote (when not every product).
# Rank: 0, ticket skills, technicians, skills each, same ids, a long
# deadline (and its length), urgent.
mkdir -p request_cost
cd request_cost
seed() {  # seed <file> <byte in reading order>...
  local name=$1 out=""
  shift
  for b in "$@"; do out="$(printf '\\x%02x' "$b")$out"; done
  printf "$out" > "$name"
}
seed one_product_many_suppliers 1 0 0 2 2 2 0 0 0 16 0 0 0
seed many_products_two_suppliers 1 0 0 0 0 0 1 16 0 1 0
seed all_equal_one_supplier_name 1 0 1 0 0 0 0 0 0 16 0 0 0
seed one_name_on_many_lines 1 1 0 2 2 2 0 12 0 3 0 0 0
seed case_variants 1 2 0 2 1 1 0 12 0 3 0 0 0
seed many_lines_one_supplier 1 0 0 1 0 0 0 0 0 0 0 16 0
seed pooled_names 1 3 3 1 1 1 1 10 0 6 0
seed long_ticket_many_technicians 0 16 0 14 0 1 0 0 1 15 0 1
seed many_skills_few_technicians 0 10 0 2 0 15 0 1 0 0
