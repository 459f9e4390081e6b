// A fixed-reply peer on Go's net/http, for the throughput comparison in
// threads_vs_nginx.sh: GET /health and POST /geo/distance answer the same
// bytes as our server's replies of the same size, with the same
// Content-Type. Listens on 127.0.0.1:$PORT; set GOMAXPROCS to the number of
// threads to compare. Standard library only.
package main

import (
	"io"
	"log"
	"net/http"
	"os"
)

func fixed(body string) http.HandlerFunc {
	reply := []byte(body)
	return func(w http.ResponseWriter, r *http.Request) {
		io.Copy(io.Discard, r.Body)
		w.Header().Set("Content-Type", "application/json")
		w.Write(reply)
	}
}

func main() {
	mux := http.NewServeMux()
	mux.HandleFunc("/health", fixed(os.Getenv("HEALTH_REPLY")))
	mux.HandleFunc("/geo/distance", fixed(os.Getenv("DISTANCE_REPLY")))
	log.Fatal(http.ListenAndServe("127.0.0.1:"+os.Getenv("PORT"), mux))
}
