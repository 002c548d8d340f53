#!/usr/bin/env python3
"""Seeds for the server's harnesses, captured from real clients.

Starts the printer application (its path the first argument) with a file:
printer named "fuzz", puts a recording proxy in front of it, and runs
every standard ipptool test (/usr/share/cups/ipptool/*.test) through the
proxy with a small PWG raster, PDF, PostScript, JPEG or PNG document as
the test's file.  Each IPP request the proxy saw becomes a seed for
fuzz_server_ipp (the resource byte first, then the request and its
document as sent, de-chunked); each distinct request line with its headers
a seed for fuzz_server_http.  Identical requests are kept once.

    fuzz/server/capture_seeds.py build/veldprint-printer-app OUT_DIR [web|operations]

Besides ipptool's tests, every-operation.test (beside this script) sends
each operation the server answers.  "web": the web pages alone;
"operations": every-operation.test alone.

OUT_DIR gets fuzz_server_ipp/ and fuzz_server_http/; fuzz/corpus keeps
what adds coverage (libFuzzer's -merge=1 picks it).
"""
import glob
import html.parser
import urllib.parse
import urllib.request
import hashlib
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

RESOURCES = ["/ipp/system", "/ipp/print", "/ipp/print/fuzz", "/ipp/print/fuzz-duplex"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(port, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), 1).close()
            return
        except OSError:
            time.sleep(0.1)
    sys.exit(f"the server did not answer on port {port}")


class Proxy:
    """Forwards connections to the server, keeping what clients sent."""

    def __init__(self, target):
        self.target = target
        self.streams = []
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            client, _ = self.sock.accept()
            server = socket.create_connection(("127.0.0.1", self.target))
            record = bytearray()
            self.streams.append(record)
            threading.Thread(target=self.pump, args=(client, server, record), daemon=True).start()
            threading.Thread(target=self.pump, args=(server, client, None), daemon=True).start()

    @staticmethod
    def pump(src, dst, record):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                if record is not None:
                    record += data
                dst.sendall(data)
        except OSError:
            pass
        for s in (dst,):
            try:
                s.shutdown(socket.SHUT_WR)
            except OSError:
                pass


def split_requests(stream):
    """(request line and headers, body) of each HTTP request in a stream."""
    out = []
    data = bytes(stream)
    while data:
        end = data.find(b"\r\n\r\n")
        if end < 0:
            break
        head, data = data[: end + 4], data[end + 4:]
        headers = {}
        for line in head.split(b"\r\n")[1:]:
            if b":" in line:
                k, v = line.split(b":", 1)
                headers[k.strip().lower()] = v.strip()
        body = b""
        if headers.get(b"transfer-encoding", b"").lower() == b"chunked":
            while True:
                nl = data.find(b"\r\n")
                if nl < 0:
                    data = b""
                    break
                size = int(data[:nl].split(b";")[0] or b"0", 16)
                chunk = data[nl + 2: nl + 2 + size]
                data = data[nl + 2 + size + 2:]
                if size == 0:
                    break
                body += chunk
        elif b"content-length" in headers:
            n = int(headers[b"content-length"])
            body, data = data[:n], data[n:]
        out.append((head, body))
    return out


def documents(folder):
    """Small documents of each format for the tests' files."""
    docs = {}
    gs = ["gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-r75", "-dDEVICEWIDTHPOINTS=72",
          "-dDEVICEHEIGHTPOINTS=72"]
    ps = os.path.join(folder, "page.ps")
    with open(ps, "w") as f:
        f.write("%!PS\n/Helvetica findfont 12 scalefont setfont 10 30 moveto (fuzz) show\n"
                "0 0 moveto 72 72 lineto stroke showpage\n")
    docs["application/postscript"] = ps
    for device, name, fmt in [("pdfwrite", "page.pdf", "application/pdf"),
                              ("pwgraster", "page.pwg", "image/pwg-raster"),
                              ("jpeggray", "page.jpg", "image/jpeg"),
                              ("pnggray", "page.png", "image/png")]:
        path = os.path.join(folder, name)
        subprocess.run(gs + [f"-sDEVICE={device}", f"-sOutputFile={path}", ps], check=True)
        docs[fmt] = path
    return docs


class Page(html.parser.HTMLParser):
    """The links and forms of a web page."""

    def __init__(self):
        super().__init__()
        self.links, self.forms = [], []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "a" and a.get("href"):
            href = urllib.parse.urlsplit(a["href"])
            if href.path.startswith("/"):
                self.links.append(href.path)
        elif tag == "form":
            self.forms.append({"action": a.get("action", ""), "multipart": "multipart" in a.get("enctype", ""),
                               "fields": []})
        elif tag in ("input", "select", "textarea") and self.forms and a.get("name"):
            value = a.get("value", "")
            if a.get("type") in ("checkbox", "radio") and "checked" not in a and a.get("type") == "checkbox":
                return
            self.forms[-1]["fields"].append((a["name"], value))
        elif tag == "option" and self.forms and self.forms[-1]["fields"] and "value" in a:
            name, value = self.forms[-1]["fields"][-1]
            if not value:
                self.forms[-1]["fields"][-1] = (name, a["value"])


def crawl(base):
    """Every page reachable from the home page, then each form posted back as
    a browser would post it unchanged; the printer's deletion last."""
    # The pages the home page links to over HTTPS, or not at all without
    # TLS, besides those linked.
    todo = ["/", "/config", "/network", "/security", "/addprinter", "/logs", "/logfile.txt",
            "/tls-install-crt", "/tls-new-crt", "/tls-new-csr"]
    todo += [f"/{p}/{page}" for p in ("fuzz", "fuzz-duplex") for page in ("config", "supplies", "cancelall", "delete")]
    pages, forms = set(), []
    while todo and len(pages) < 80:
        path = todo.pop(0)
        if path in pages:
            continue
        pages.add(path)
        try:
            with urllib.request.urlopen(base + path, timeout=30) as r:
                text = r.read().decode("utf-8", "replace")
        except Exception:
            continue
        page = Page()
        page.feed(text)
        todo += [link for link in page.links if link not in pages]
        for form in page.forms:
            form["page"] = path
            forms.append(form)
    forms.sort(key=lambda f: "delete" in (f["action"] or f["page"]))
    for form in forms:
        action = form["action"] or form["page"]
        data = urllib.parse.urlencode(form["fields"]).encode()
        try:
            urllib.request.urlopen(urllib.request.Request(base + action, data=data), timeout=60).read()
        except Exception:
            pass


def main():
    app, out = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="veldprint-seeds-")
    os.makedirs(os.path.join(work, "spool"))
    os.makedirs(os.path.join(work, "output"))
    port = free_port()
    env = dict(os.environ, HOME=work, TMPDIR=work, LC_ALL="C")
    server = subprocess.Popen([app, "server", "-o", f"server-port={port}",
                               "-o", "spool-directory=" + os.path.join(work, "spool"),
                               "-o", "output-directory=" + os.path.join(work, "output"),
                               "-o", "log-file=" + os.path.join(work, "log"),
                               "-o", "server-options=no-tls,web-log,web-security,web-remote", "-o", "admin-group=none"], env=env)
    try:
        wait_for(port)
        for name, driver in (("fuzz", "oakt"), ("fuzz-duplex", "oakt_duplex")):
            subprocess.run([app, "add", "-u", f"ipp://localhost:{port}/", "-d", name, "-m", driver,
                            "-v", "file://" + os.path.join(work, "output") + "?ext=oakt"],
                           env=env, check=False)
        proxy = Proxy(port)
        docs = documents(work)
        uri = f"ipp://localhost:{proxy.port}/ipp/print/fuzz"
        mode = sys.argv[3] if len(sys.argv) > 3 else "all"
        ours = os.path.join(os.path.dirname(os.path.abspath(__file__)), "every-operation.test")
        tests = sorted(glob.glob("/usr/share/cups/ipptool/*.test")) + [ours] if mode == "all" else \
            [ours] if mode == "operations" else []
        for test in tests:
            for fmt, doc in docs.items():
                # A test with a file takes each format; one without, once.
                uses_file = b"$filename" in open(test, "rb").read() or b"FILE" in open(test, "rb").read()
                if not uses_file and fmt != "image/pwg-raster":
                    continue
                try:
                    subprocess.run(["ipptool", "-q", "-I", "-T", "10", "-f", doc, "-d", f"filetype={fmt}", uri, test],
                                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   timeout=30, check=False)
                except subprocess.TimeoutExpired:
                    pass  # a test that waits for what a one-way printer never says
        if mode in ("all", "web"):
            crawl(f"http://localhost:{proxy.port}")
        time.sleep(1)
    finally:
        server.terminate()
        server.wait()

    seen = set()
    for name in ("fuzz_server_ipp", "fuzz_server_http"):
        os.makedirs(os.path.join(out, name), exist_ok=True)
    for stream in proxy.streams:
        for head, body in split_requests(stream):
            line = head.split(b"\r\n", 1)[0].split(b" ")
            resource = line[1].decode("latin-1") if len(line) > 1 else "/"
            if body[:1] in (b"\x01", b"\x02") and len(body) >= 8:
                # The resource byte: local socket, the resource it went to.
                sel = RESOURCES.index(resource) if resource in RESOURCES else 2
                seed, name = bytes([sel << 1]) + body, "fuzz_server_ipp"
                op = struct.unpack(">H", body[2:4])[0]
                tag = f"ipp-op{op:04x}"
            else:
                # The form token goes back in as the harness's placeholder.
                body = re.sub(rb"session=[0-9a-f]{64}", b"session=@SESSION@", body)
                seed, name, tag = b"\x00" + head + body, "fuzz_server_http", "http"
            digest = hashlib.sha1(seed).hexdigest()[:12]
            if digest in seen:
                continue
            seen.add(digest)
            with open(os.path.join(out, name, f"seed-{tag}-{digest}"), "wb") as f:
                f.write(seed)
    print(f"{len(seen)} requests from {len(proxy.streams)} connections")


if __name__ == "__main__":
    main()
