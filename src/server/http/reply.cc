/*
 * Builds the status line and header block of a reply directly in the caller's string, in a fixed
 * order. FormatReplyHead overwrites that string and appends piece by piece, taking the reason
 * phrase and the date from helpers that return views. The only state kept between calls is the
 * date text, held per thread, so no lock is needed.
 */
#include "server/http/reply.h"

#include <charconv>
#include <ctime>

namespace tavrin::server::http {
namespace {

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "URI Too Long";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    case 507:
      return "Insufficient Storage";
    default:
      return "Unknown";
  }
}

// The current time as an HTTP date, formatted at most once a second per thread.
std::string_view HttpDate() {
  // No real clock value is -1, so the first call on a thread formats the text. The returned view
  // points into this thread's buffer and must be copied before a later call rewrites it.
  thread_local std::time_t cached_second = -1;
  thread_local char text[40];
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    std::tm utc;
    gmtime_r(&now, &utc);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    cached_second = now;
  }
  return text;
}

void AppendNumber(std::string* out, uint64_t value) {
  // The largest uint64_t has 20 digits, so the conversion always fits and error needs no check.
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out->append(digits, end);
}

}  // namespace

void FormatReplyHead(const ReplyHead& head, std::string* out) {
  out->assign(head.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  AppendNumber(out, static_cast<uint64_t>(head.status));
  out->append(" ").append(ReasonPhrase(head.status)).append("\r\n");
  // Item IDs and items must not linger in a cache, nor travel on in a Referer.
  out->append("Cache-Control: no-store\r\n");
  // HTTP/1.1 keeps a connection open by default and HTTP/1.0 closes it, so a kept HTTP/1.1
  // connection needs no line here.
  if (head.close) {
    out->append("Connection: close\r\n");
  } else if (head.version == 10) {
    out->append("Connection: keep-alive\r\n");
  }
  out->append("Content-Length: ");
  AppendNumber(out, head.content_length);
  out->append("\r\n");
  if (head.type == ContentType::kPlainText) {
    out->append("Content-Type: text/plain; charset=utf-8\r\n");
  } else if (head.type == ContentType::kHtml) {
    out->append("Content-Type: text/html; charset=utf-8\r\n");
  }
  out->append("Date: ").append(HttpDate()).append("\r\n");
  if (!head.location.empty()) out->append("Location: ").append(head.location).append("\r\n");
  out->append("Referrer-Policy: no-referrer\r\n");
  out->append("X-Content-Type-Options: nosniff\r\n");
  // The CR LF appended next makes the blank line only if extra is empty or ends in CR LF itself.
  out->append(head.extra);
  out->append("\r\n");
}

}  // namespace tavrin::server::http
