// httpd's request reader, shared with its fuzz target.
#pragma once
#include <cstddef>

// Reads one request head from fd as httpd does (request line, headers,
// decoding and path checks, address rules and Basic authentication of the
// configuration text) and returns the response code it decides, 0 when
// the request would be served. Touches no files but the configuration.
int httpd_check_request(int fd, const char *config_path);
