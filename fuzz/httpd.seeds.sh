#!/bin/sh
# Seeds for the httpd target: a configuration, a NUL, then a request.
d=$1
printf 'A:10\nD:*\n/admin:alice:secret\0GET /admin/x?q=1 HTTP/1.0\r\nAuthorization: Basic YWxpY2U6c2VjcmV0\r\n\r\n' > "$d/auth"
printf '\0POST /cgi-bin/x HTTP/1.1\r\nContent-length: 12\r\nCookie: a=b\r\nReferer: x\r\n\r\nbody' > "$d/post"
printf 'D:1.2.3.4/24\0GET /a/b/../%%41/./c%%2f HTTP/1.0\r\n\r\n' > "$d/path"
printf '\0GET /a/b/httpd.conf\r\n' > "$d/old"
