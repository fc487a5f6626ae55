// A plain relay for bench/run to measure tavrin against: the same two endpoints, the same
// replies and log lines, written the obvious way with nothing but the standard library.
// Each upload body is read whole into memory and written with one call, never synced; each
// download reads the whole item, deletes it and sends it. There is no expiry sweep, since
// no benchmark run lasts as long as a retention period.
//
//	go build -o baseline relay.go
//	baseline -listen 127.0.0.1:8080 -storage DIR [-max-file-size BYTES]
//
// It is a measuring instrument, not part of the product.
package main

import (
	"crypto/rand"
	"encoding/hex"
	"flag"
	"io"
	"log"
	"net/http"
	"os"
	"path/filepath"
	"strings"
)

// relay holds the settings both handlers read; they are fixed before serving starts.
type relay struct {
	storage     string
	maxFileSize int64 // never negative
}

// newID returns the text of a random version-4 UUID.
func newID() (string, error) {
	var b [16]byte
	if _, err := rand.Read(b[:]); err != nil {
		return "", err
	}
	b[6] = b[6]&0x0f | 0x40
	b[8] = b[8]&0x3f | 0x80
	h := hex.EncodeToString(b[:])
	return h[0:8] + "-" + h[8:12] + "-" + h[12:16] + "-" + h[16:20] + "-" + h[20:], nil
}

func (s relay) handleUpload(w http.ResponseWriter, r *http.Request) {
	if r.Method != http.MethodPost {
		http.Error(w, "Method not allowed", http.StatusMethodNotAllowed)
		return
	}
	body, err := io.ReadAll(http.MaxBytesReader(w, r.Body, s.maxFileSize))
	if err != nil {
		log.Print("Upload rejected: too large")
		http.Error(w, "File too large", http.StatusRequestEntityTooLarge)
		return
	}
	id, err := newID()
	if err != nil {
		// Without an ID there is nothing to answer: drop the connection.
		panic(http.ErrAbortHandler)
	}
	if err := os.WriteFile(filepath.Join(s.storage, id), body, 0644); err != nil {
		log.Printf("Disk write error: %v", err)
		http.Error(w, "Storage error", http.StatusInternalServerError)
		return
	}
	log.Printf("Stored new item: %s (%d bytes)", id, len(body))
	w.Write([]byte(id))
}

func (s relay) handleDownload(w http.ResponseWriter, r *http.Request) {
	id := strings.TrimPrefix(r.URL.Path, "/download/")
	if strings.Contains(id, "/") || id == ".." {
		http.Error(w, "File not found or already burnt", http.StatusNotFound)
		return
	}
	path := filepath.Join(s.storage, id)
	data, err := os.ReadFile(path)
	if os.IsNotExist(err) {
		http.Error(w, "File not found or already burnt", http.StatusNotFound)
		return
	}
	if err != nil {
		http.Error(w, "Read error", http.StatusInternalServerError)
		return
	}
	os.Remove(path)
	log.Printf("Item retrieved and burned: %s", id)
	w.Write(data)
}

func main() {
	listen := flag.String("listen", "127.0.0.1:8080", "address to serve on")
	storage := flag.String("storage", "./uploads", "directory that holds the items")
	maxFileSize := flag.Int64("max-file-size", 10*1024*1024, "largest upload body, in bytes")
	flag.Parse()
	s := relay{storage: *storage, maxFileSize: *maxFileSize}
	if s.maxFileSize < 0 {
		s.maxFileSize = 0
	}
	if err := os.MkdirAll(s.storage, 0755); err != nil {
		log.Fatal(err)
	}
	http.HandleFunc("/upload", s.handleUpload)
	http.HandleFunc("/download/", s.handleDownload)
	log.Fatal(http.ListenAndServe(*listen, nil))
}
