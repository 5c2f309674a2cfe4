"""Serves the files of a directory on 127.0.0.1 with the types the page
needs; prints the address to open as its first line.

    serve.py DIRECTORY PORT   (PORT 0: any free one)

Only the regular files directly in DIRECTORY are served, / being its
index.html: no listings, no folders, no hidden files; anything else is 404.
Ctrl-C stops it (exit status 130), and a browser that goes away mid-file is
no error."""
import email.utils
import functools
import http.server
import os
import shutil
import sys
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    types = {
        ".html": "text/html; charset=utf-8",
        ".css": "text/css; charset=utf-8",
        ".js": "text/javascript; charset=utf-8",
        ".mjs": "text/javascript; charset=utf-8",
        ".wasm": "application/wasm",
        ".json": "application/json",
        ".png": "image/png",
        ".jpg": "image/jpeg",
        ".webp": "image/webp",
    }

    def __init__(self, *args, directory, **kwargs):
        self.directory = directory
        super().__init__(*args, **kwargs)

    def do_GET(self):
        file = self.send_head()
        if file:
            with file:
                shutil.copyfileobj(file, self.wfile)

    def do_HEAD(self):
        file = self.send_head()
        if file:
            file.close()

    def send_head(self):
        """The file asked for, opened, its headers sent; None after a 404."""
        name = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        name = "index.html" if name == "/" else name[1:]
        path = os.path.join(self.directory, name)
        if not name or "/" in name or name.startswith(".") or not os.path.isfile(path):
            self.send_error(404, "Not found")
            return None
        try:
            file = open(path, "rb")
        except OSError:
            self.send_error(404, "Not found")
            return None
        stat = os.fstat(file.fileno())
        self.send_response(200)
        self.send_header("Content-Type", self.types.get(os.path.splitext(name)[1].lower(),
                                                        "application/octet-stream"))
        self.send_header("Content-Length", str(stat.st_size))
        self.send_header("Last-Modified", email.utils.formatdate(stat.st_mtime, usegmt=True))
        # Always the files just built.
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        return file

    def log_message(self, format, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A browser that closed the connection (a reload, a cancelled
        # download) is no fault of the server's.
        if isinstance(sys.exc_info()[1], ConnectionError):
            return
        super().handle_error(request, client_address)


def main():
    directory, port = sys.argv[1], int(sys.argv[2])
    handler = functools.partial(Handler, directory=os.path.abspath(directory))
    with Server(("127.0.0.1", port), handler) as server:
        print(f"Open http://127.0.0.1:{server.server_address[1]}/ (Ctrl-C stops the server)",
              flush=True)
        server.serve_forever()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(130)
