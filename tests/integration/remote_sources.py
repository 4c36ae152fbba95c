#!/usr/bin/python3
# The real program with remote sources, every one a real server on loopback:
# an icecast2 station fed by ffmpeg, a station list (both answer formats)
# served by a small HTTP server that also answers with redirections, a pls
# body, a redirection loop and a file of known length, and pyftpdlib FTP
# servers (one with a multi-line greeting, one without SIZE, one whose PASV
# names another address), and on a second loopback address a service that
# stands for a device of the home network: stations that lead to it are
# refused, the user's own playlist entry naming it plays. Stations and
# playlist entries are found by browsing and played through the server's
# httpproxy and ftpproxy URLs; what arrives is checked by ffprobe or byte
# for byte.
#
# Usage: remote_sources.py <plenwick> [--keep]
# Exit status 0 when everything holds, 1 on any failure, 77 when icecast2,
# ffmpeg or pyftpdlib are missing (the test is then skipped).
import http.server
import logging
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET
from xml.sax.saxutils import quoteattr

try:
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.ioloop import IOLoop
    from pyftpdlib.servers import FTPServer
except ImportError as e:
    # The relay benchmark uses the rest of this file without FTP.
    FTP_MISSING = str(e)
else:
    FTP_MISSING = None


def require_tools(tools):
    """Exit 77 (skipped) when a tool is missing."""
    for tool in tools:
        if not shutil.which(tool):
            print(tool, "is not installed (icecast2, ffmpeg, nginx-light)")
            sys.exit(77)

CD = "urn:schemas-upnp-org:service:ContentDirectory:1"
DIDL_NS = {
    "d": "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/",
    "dc": "http://purl.org/dc/elements/1.1/",
    "upnp": "urn:schemas-upnp-org:metadata-1-0/upnp/",
}
PLACEHOLDER = "<no connection to shoutcast>"
MOUNT = "/sine.mp3"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ends_with_parent():
    """In a child: SIGTERM when this script dies, even when it is killed."""
    import ctypes

    ctypes.CDLL(None).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Processes:
    """The processes this script started; each is ended by its own PID."""

    def __init__(self, work):
        self.work = work
        self.started = []

    def start(self, name, args, env=None, cwd=None):
        out = open(os.path.join(self.work, name + ".log"), "wb")
        p = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                             env=env, cwd=cwd or self.work, preexec_fn=ends_with_parent)
        p.log_path = out.name
        p.log_file = out
        self.started.append(p)
        return p

    def stop(self, p):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        p.log_file.close()

    def stop_all(self):
        for p in reversed(self.started):
            self.stop(p)
        self.started = []


def log_text(p):
    with open(p.log_path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def wait_for_log(p, pattern, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        m = re.search(pattern, log_text(p))
        if m or p.poll() is not None:
            return m
        time.sleep(0.05)
    return None


# ---------------------------------------------------------------- raw HTTP


class Answer:
    def __init__(self):
        self.status = 0
        self.head = ""
        self.headers = {}
        self.body = b""
        self.closed = False  # the server ended the connection
        self.elapsed = 0.0


def request(port, method, path, seconds=10.0, extra=""):
    """One request on a fresh connection. Reads until the server closes or
    seconds pass (then hangs up, as a player does)."""
    a = Answer()
    started = time.monotonic()
    data = b""
    with socket.create_connection(("127.0.0.1", port), timeout=seconds) as s:
        s.sendall(("%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s\r\n" %
                   (method, path, port, extra)).encode())
        end = started + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                break
            s.settimeout(left)
            try:
                block = s.recv(65536)
            except socket.timeout:
                break
            except ConnectionResetError:
                a.closed = True
                break
            if not block:
                a.closed = True
                break
            data += block
    a.elapsed = time.monotonic() - started
    split = data.find(b"\r\n\r\n")
    if split < 0:
        a.head = data.decode("latin-1")
        return a
    a.head = data[:split].decode("latin-1")
    a.body = data[split + 4:]
    lines = a.head.split("\r\n")
    m = re.match(r"HTTP/1\.\d (\d{3})", lines[0])
    a.status = int(m.group(1)) if m else 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        a.headers[name.strip().lower()] = value.strip()
    return a


def soap_browse(port, object_id, flag="BrowseDirectChildren"):
    body = ('<?xml version="1.0" encoding="utf-8"?><s:Envelope '
            'xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:Browse '
            'xmlns:u="%s"><ObjectID>%s</ObjectID><BrowseFlag>%s</BrowseFlag><Filter>*</Filter>'
            '<StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount>'
            '<SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>' %
            (CD, object_id, flag)).encode("utf-8")
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(("POST /ContentDirectory/Control HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                   "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"%s#Browse\"\r\n"
                   "Content-Length: %d\r\nConnection: close\r\n\r\n" %
                   (port, CD, len(body))).encode() + body)
        data = b""
        while True:
            block = s.recv(65536)
            if not block:
                break
            data += block
    envelope = ET.fromstring(data[data.find(b"\r\n\r\n") + 4:])
    result = envelope.find(".//Result")
    return ET.fromstring((result.text or "").encode("utf-8"))


def text_of(element, name):
    found = element.find(name, DIDL_NS)
    return None if found is None else (found.text or "")


def walk(port):
    """Every container by its path of titles, every item with its path."""
    containers = {}
    items = []
    queue = [("0", "")]
    while queue:
        object_id, place = queue.pop(0)
        for child in soap_browse(port, object_id):
            title = text_of(child, "dc:title") or ""
            if child.tag.endswith("container"):
                containers[place + "/" + title] = child.get("id")
                queue.append((child.get("id"), place + "/" + title))
            else:
                items.append((place, child))
    return containers, items


def url_path(item):
    res = item.find("d:res", DIDL_NS)
    m = re.match(r"http://[^/]+(/.*)", res.text if res is not None else "")
    return m.group(1) if m else ""


def probe_mp3(body, work, name):
    """What ffprobe reads from the bytes: None when it is no MP3 stream of
    the station's kind, else a short description."""
    path = os.path.join(work, name + ".mp3")
    with open(path, "wb") as f:
        f.write(body)
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                          "stream=codec_name,sample_rate,channels", "-of", "csv=p=0", path],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout.decode()
    return out.strip()


# ---------------------------------------------------------------- upstreams


def start_icecast(procs, work, port, password):
    # As root, icecast2 becomes nobody before it opens its logs.
    logdir = os.path.join(work, "icecast-log")
    os.makedirs(logdir)
    os.chmod(logdir, 0o777)
    for d in (work, os.path.dirname(work)):
        os.chmod(d, 0o755)
    security = ("<security><chroot>0</chroot><changeowner><user>nobody</user>"
                "<group>nogroup</group></changeowner></security>" if os.geteuid() == 0 else "")
    config = os.path.join(work, "icecast.xml")
    with open(config, "w") as f:
        f.write("""<icecast>
<limits><clients>100</clients><sources>2</sources><queue-size>524288</queue-size>
<client-timeout>30</client-timeout><header-timeout>15</header-timeout>
<source-timeout>10</source-timeout><burst-size>65535</burst-size></limits>
<authentication><source-password>%s</source-password><admin-user>admin</admin-user>
<admin-password>%s</admin-password></authentication>
<hostname>127.0.0.1</hostname>
<listen-socket><port>%d</port><bind-address>127.0.0.1</bind-address></listen-socket>
<fileserve>0</fileserve>
<paths><basedir>/usr/share/icecast2</basedir><logdir>%s</logdir>
<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel>
</logging>
%s
</icecast>
""" % (password, password, port, logdir, security))
    icecast = procs.start("icecast", ["icecast2", "-c", config])
    # Its source: a sine wave as MP3 at its real rate.
    procs.start("ffmpeg-source", [
        "ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=44100", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k",
        "-content_type", "audio/mpeg", "-f", "mp3",
        "icecast://source:%s@127.0.0.1:%d%s" % (password, port, MOUNT)])
    end = time.monotonic() + 15
    while time.monotonic() < end and icecast.poll() is None:
        try:
            a = request(port, "GET", MOUNT, seconds=0.5)
            if a.status == 200 and len(a.body) > 4096:
                return True
        except OSError:
            pass
        time.sleep(0.2)
    return False


class InternalService:
    """A device of the home network, played by a second loopback address:
    it answers every path with audio and records what was asked."""

    def __init__(self):
        self.lock = threading.Lock()
        self.paths = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                with outer.lock:
                    outer.paths.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "audio/mpeg")
                self.send_header("Content-Length", "6")
                self.end_headers()
                self.wfile.write(b"secret")

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.2", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path, host="127.0.0.2"):
        return "http://%s:%d%s" % (host, self.port, path)

    def asked(self, prefix):
        with self.lock:
            return [p for p in self.paths if p.startswith(prefix)]

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class ListServer:
    """The station list in both formats, and the addresses stations name:
    a redirection to the station, a pls body whose first entry is a
    redirection loop, a file of known length, and stations that lead to the
    internal service: a redirection and a page of its addresses."""

    def __init__(self, icecast_port, internal=None):
        self.internal = internal
        self.lock = threading.Lock()
        self.requests = []  # (path with query, time)
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                outer.answer(self)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.station = "http://127.0.0.1:%d%s" % (icecast_port, MOUNT)
        self.sized = bytes((i * 7 + i // 256) % 256 for i in range(5000))
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def classic(self):
        rows = [
            ("Direct Jazz", self.station, "Jazz Classical", "Sine Quartet", 17, 128),
            ("Redirected", self.url("/redirect"), "Drone", "", 3, 128),
            ("Listed", self.url("/station.pls"), "Alternative Rock", "Some Band", 250, 128),
            ("Sized", self.url("/sized.mp3"), "Blues", "", 0, 64),
        ]
        entries = "".join(
            '<entry Playstring=%s><Name>%s</Name><Genre>%s</Genre><Nowplaying>%s</Nowplaying>'
            '<Listeners>%d</Listeners><Bitrate>%d</Bitrate></entry>' %
            (quoteattr(url), name, genre, playing, listeners, rate)
            for name, url, genre, playing, listeners, rate in rows)
        return '<?xml version="1.0" encoding="utf-8"?><WinampXML><playlist>%s</playlist>' \
               '</WinampXML>' % entries

    def directory(self):
        rows = [
            ('name="Directory Jazz" url="http://127.0.0.1:1/unused" url_resolved=%s '
             'tags="smooth jazz,lounge" bitrate="128" votes="42" hls="0"' %
             quoteattr(self.station)),
            ('name="Directory Redirect" url=%s url_resolved="" tags="drone" bitrate="128" '
             'votes="7" hls="0"' % quoteattr(self.url("/redirect"))),
            ('name="Directory Secure" url="https://127.0.0.1:1/x" url_resolved="https://127.0.0.1:'
             '1/x" tags="rock" bitrate="128" votes="9" hls="0"'),
            ('name="Directory Segments" url=%s url_resolved=%s tags="pop" bitrate="128" '
             'votes="8" hls="1"' % (quoteattr(self.station), quoteattr(self.station))),
            ('name="Directory Door" url=%s tags="news" bitrate="128" votes="6" hls="0"' %
             quoteattr(self.url("/door"))),
            ('name="Directory Page" url=%s tags="news" bitrate="128" votes="5" hls="0"' %
             quoteattr(self.url("/page.html"))),
        ]
        return '<?xml version="1.0" encoding="UTF-8"?><result>%s</result>' % "".join(
            "<station %s/>" % r for r in rows)

    def answer(self, h):
        with self.lock:
            self.requests.append((h.path, time.monotonic()))
        path = h.path.split("?")[0]

        def send(status, headers, body=b""):
            h.send_response(status)
            for name, value in headers:
                h.send_header(name, value)
            h.end_headers()
            h.wfile.write(body)

        if path == "/sbin/xmllister.phtml":
            # Late enough for the playlist's favourite to be in the tree
            # already when the stations replace the old ones.
            time.sleep(1.5)
            send(200, [("Content-Type", "text/xml")], self.classic().encode())
        elif path == "/xml/stations/search":
            send(200, [("Content-Type", "text/xml")], self.directory().encode())
        elif path == "/redirect":
            send(302, [("Location", self.station)])
        elif path == "/station.pls":
            body = ("[playlist]\nNumberOfEntries=2\nFile1=%s\nTitle1=Loop\nFile2=%s\n"
                    "Title2=Sine\nVersion=2\n" % (self.url("/loop-a"), self.station)).encode()
            send(200, [("Content-Type", "audio/x-scpls"), ("Content-Length", str(len(body)))],
                 body)
        elif path == "/door" and self.internal:
            send(302, [("Location", self.internal.url("/admin/x.mp3"))])
        elif path == "/page.html" and self.internal:
            # The internal service in every spelling the resolver reads.
            links = "".join('<a href="%s">%d</a>' % (self.internal.url("/admin/%d.mp3" % n, host),
                                                     n)
                            for n, host in enumerate(("127.0.0.2", "127.2", "2130706434",
                                                      "0x7f.0.0.2") * 2))
            send(200, [("Content-Type", "text/html")], ("<html>%s</html>" % links).encode())
        elif path == "/loop-a":
            send(302, [("Location", self.url("/loop-b"))])
        elif path == "/loop-b":
            send(302, [("Location", self.url("/loop-a"))])
        elif path == "/sized.mp3":
            send(200, [("Content-Type", "audio/mpeg"), ("Content-Length", "5000")], self.sized)
            h.wfile.flush()
            # The connection stays open past the body: the relay must end
            # the answer by the length, not wait for the close.
            time.sleep(3)
        else:
            send(404, [("Content-Type", "text/plain")], b"no such address")

    def count(self, prefix):
        with self.lock:
            return len([p for p, _ in self.requests if p.startswith(prefix)])

    def paths(self, prefix):
        with self.lock:
            return [p for p, _ in self.requests if p.startswith(prefix)]

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class FtpServers:
    """pyftpdlib servers on loopback, each in a thread of this script."""

    def __init__(self, root):
        self.servers = []
        self.threads = []
        self.stopping = threading.Event()
        self.root = root
        logging.getLogger("pyftpdlib").addHandler(logging.NullHandler())
        logging.getLogger("pyftpdlib").setLevel(logging.CRITICAL)
        logging.getLogger("pyftpdlib").propagate = False

    def start(self, banner=None, without_size=False, masquerade=None, joined=False):
        authorizer = DummyAuthorizer()
        authorizer.add_user("user", "pass", self.root, perm="elr")
        authorizer.add_anonymous(self.root, perm="elr")
        attributes = {"authorizer": authorizer, "passive_ports": None}
        if banner:
            attributes["banner"] = banner
        if without_size:
            # Servers without SIZE exist; the answer is then "500 not understood".
            attributes["proto_cmds"] = {k: v for k, v in FTPHandler.proto_cmds.items()
                                        if k != "SIZE"}
        if masquerade:
            attributes["masquerade_address"] = masquerade
        if joined:
            # The "150" of a transfer goes out with its "226", in one
            # segment, as busy servers send them for small files.
            def respond(handler, text, *args, **kw):
                held = getattr(handler, "held", None)
                if text.startswith("150"):
                    handler.held = text
                    return
                if held:
                    handler.held = None
                    text = held + "\r\n" + text
                FTPHandler.respond(handler, text, *args, **kw)

            attributes["respond"] = respond
        handler = type("Handler", (FTPHandler,), attributes)
        # A loop of its own: the default one is shared by every server of
        # the process.
        server = FTPServer(("127.0.0.1", 0), handler, ioloop=IOLoop())
        self.servers.append(server)
        port = server.address[1]

        def serve():
            while not self.stopping.is_set():
                server.ioloop.loop(0.1, blocking=False)
            server.close_all()

        t = threading.Thread(target=serve, daemon=True)
        t.start()
        self.threads.append(t)
        return port

    def stop(self):
        self.stopping.set()
        for t in self.threads:
            t.join(5)


# ---------------------------------------------------------------- the server


def start_server(procs, program, work, name, content, environment, extra=()):
    home = os.path.join(work, name)
    os.makedirs(home)
    env = {k: v for k, v in os.environ.items()
           if k not in ("CORVALENSO_RADIO_HOST", "CORVALENSO_RADIO_DIRECTORY")}
    env.update(environment)
    # Radio only with the station list on loopback: the environment always
    # names one here, so the public directory is never asked.
    assert "CORVALENSO_RADIO_HOST" in env or "CORVALENSO_RADIO_DIRECTORY" in env
    p = procs.start(name, [program, "-ip", "127.0.0.1", "-radio", "1", "-contentdir", content,
                           "-httpport", str(free_port()), "-adaptcase", "0", "-v", "136"] +
                    list(extra), env=env, cwd=home)
    m = wait_for_log(p, r"HTTP server started at http://127\.0\.0\.1:(\d+)/", 15)
    p.http_port = int(m.group(1)) if m else 0
    return p


def wait_for_container(port, path, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        containers, items = walk(port)
        if path in containers:
            return containers, items
        time.sleep(0.2)
    return walk(port)


def main():
    if len(sys.argv) < 2:
        print("usage: remote_sources.py <plenwick> [--keep]")
        return 2
    if FTP_MISSING:
        print("pyftpdlib is not installed (python3-pyftpdlib, for /usr/bin/python3):",
              FTP_MISSING)
        return 77
    require_tools(("icecast2", "ffmpeg", "ffprobe"))
    program = os.path.abspath(sys.argv[1])
    keep = "--keep" in sys.argv
    started = time.monotonic()
    temp = tempfile.mkdtemp(prefix="corvalenso-remote-")
    work = os.path.join(temp, "run")
    os.makedirs(work)
    procs = Processes(work)
    failures = []
    list_server = None
    internal = None
    ftp = None

    def check(condition, text):
        if not condition:
            failures.append(text)
        return condition

    try:
        # The song the FTP servers hold, and the playlist that names it.
        ftp_root = os.path.join(temp, "ftp")
        os.makedirs(ftp_root)
        song_path = os.path.join(ftp_root, "song.mp3")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=330:duration=6", "-ac", "2", "-c:a", "libmp3lame",
                        "-b:a", "96k", song_path], check=True)
        with open(song_path, "rb") as f:
            song = f.read()

        ice_port = free_port()
        if not start_icecast(procs, work, ice_port, "s3cret"):
            print("icecast2 did not serve its stream:\n" + "\n".join(
                log_text(p)[-1500:] for p in procs.started))
            return 1
        internal = InternalService()
        list_server = ListServer(ice_port, internal)
        ftp = FtpServers(ftp_root)
        greeting = ("Welcome to the loopback archive.\r\n220-Second line, numbered.\r\n"
                    "Third line, plain, long enough to make the greeting span lines: " + "x" * 40)
        ftp_plain = ftp.start(banner=greeting)
        ftp_no_size = ftp.start(without_size=True, joined=True)
        ftp_masked = ftp.start(masquerade="127.0.0.2")

        content = os.path.join(temp, "content")
        os.makedirs(content)
        with open(os.path.join(content, "remote.m3u"), "w") as f:
            f.write("#EXTM3U\n")
            for title, url in (
                # Not the list's address: a station of the list that a
                # favourite names already is left out.
                ("Favourite sine", "http://127.0.0.1:%d%s?favourite" % (ice_port, MOUNT)),
                ("FTP with login", "ftp://user:pass@127.0.0.1:%d/song.mp3" % ftp_plain),
                ("FTP anonymous", "ftp://127.0.0.1:%d/song.mp3" % ftp_plain),
                ("FTP without SIZE", "ftp://user:pass@127.0.0.1:%d/song.mp3" % ftp_no_size),
                ("FTP masked PASV", "ftp://user:pass@127.0.0.1:%d/song.mp3" % ftp_masked),
                ("FTP missing file", "ftp://user:pass@127.0.0.1:%d/none.mp3" % ftp_plain),
                # The user's own entry may name a device of the home network.
                ("Own device", internal.url("/own/x.mp3")),
            ):
                f.write("#EXTINF:6,%s\n%s\n" % (title, url))
        empty = os.path.join(temp, "empty")
        os.makedirs(empty)

        # Three servers at once: the classic list, the directory's list,
        # and a list server that is not there.
        down_port = free_port()
        classic = start_server(procs, program, work, "classic", content,
                               {"CORVALENSO_RADIO_HOST": "127.0.0.1:%d" % list_server.port},
                               ["-numradiostations", "25", "-radioreread", "0"])
        directory = start_server(procs, program, work, "directory", empty, {
            "CORVALENSO_RADIO_DIRECTORY": "http://127.0.0.1:%d/" % list_server.port},
            ["-numradiostations", "10"])
        down = start_server(procs, program, work, "down", empty,
                            {"CORVALENSO_RADIO_HOST": "127.0.0.1:%d" % down_port})
        for p in (classic, directory, down):
            if not p.http_port:
                print("a server did not start:\n" + log_text(p)[-3000:])
                return 1

        # --- the classic station list
        radio = "/Music/Internet Radio"
        containers, items = wait_for_container(classic.http_port, radio + "/Rock", 15)
        fetched_at = time.monotonic()
        queries = list_server.paths("/sbin/xmllister.phtml")
        check(len(queries) >= 1 and "limit=25" in queries[0].split("?")[1].split("&") and
              "service=winamp2" in queries[0], "the classic list request: %r" % queries)
        stations = {text_of(i, "dc:title"): (place, i) for place, i in items
                    if place.startswith(radio + "/")}
        expected = {"Direct Jazz": "Jazz", "Redirected": "Other", "Listed": "Rock",
                    "Sized": "Blues"}
        for title, genre in expected.items():
            if check(title in stations, "station %r is not listed (stations %r)" %
                     (title, sorted(stations))):
                place, item = stations[title]
                check(place == radio + "/" + genre, "station %r in %r, expected below %r" %
                      (title, place, genre))
                check(text_of(item, "upnp:genre") == genre, "station %r genre %r, expected %r" %
                      (title, text_of(item, "upnp:genre"), genre))
                check("httpproxy/" in url_path(item), "station %r plays from %r" %
                      (title, url_path(item)))
        if "Direct Jazz" in stations:
            # The listeners are the album (a station lists no artist).
            album = text_of(stations["Direct Jazz"][1], "upnp:album")
            check(album == "17", "station album %r, expected the listeners 17" % album)

        # The stations of the list replaced those before them, not the
        # favourite from the playlist.
        favourites = [place for place, i in items if text_of(i, "dc:title") == "Favourite sine"
                      and "httpproxy/" in url_path(i)]
        check(any(p.startswith(radio + "/") and p[len(radio) + 1:] not in expected.values()
                  for p in favourites),
              "the playlist's station after the list's stations came: %r" % favourites)

        # Every station that leads to the icecast stream plays it: directly,
        # through a 302, and through a pls whose first entry loops.
        streams = {}

        def play(title, port, path):
            streams[title] = request(port, "GET", path, seconds=3)

        threads = [threading.Thread(target=play, args=(t, classic.http_port,
                                                       url_path(stations[t][1])))
                   for t in ("Direct Jazz", "Redirected", "Listed") if t in stations]
        for t in threads:
            t.start()

        # Meanwhile: the ftpproxy entries of the playlist.
        ftp_items = {text_of(i, "dc:title"): i for _, i in items
                     if "ftpproxy/" in url_path(i)}
        for title in ("FTP with login", "FTP anonymous", "FTP masked PASV"):
            if not check(title in ftp_items, "playlist entry %r is not listed (%r)" %
                         (title, sorted(ftp_items))):
                continue
            a = request(classic.http_port, "GET", url_path(ftp_items[title]), seconds=10)
            check(a.status == 200 and a.headers.get("content-length") == str(len(song)) and
                  a.closed and a.elapsed < 3,
                  "%s: status %d, Content-Length %r, expected %d, closed %s after %.1f s" %
                  (title, a.status, a.headers.get("content-length"), len(song), a.closed,
                   a.elapsed))
            check(a.body == song, "%s: %d bytes arrived, %s the file's %d" %
                  (title, len(a.body), "equal to" if a.body == song[:len(a.body)] else
                   "different from", len(song)))
        if "FTP without SIZE" in ftp_items:
            a = request(classic.http_port, "GET", url_path(ftp_items["FTP without SIZE"]),
                        seconds=10)
            check(a.status == 200 and "content-length" not in a.headers and a.closed and
                  a.elapsed < 3, "FTP without SIZE: status %d, head %r, closed %s after %.1f s" %
                  (a.status, a.head, a.closed, a.elapsed))
            check(a.body == song, "FTP without SIZE: %d bytes arrived, not the file's %d" %
                  (len(a.body), len(song)))
        if "FTP with login" in ftp_items:
            a = request(classic.http_port, "HEAD", url_path(ftp_items["FTP with login"]),
                        seconds=5)
            check(a.status == 200 and a.headers.get("content-length") == str(len(song)) and
                  a.body == b"", "FTP HEAD: status %d, head %r, %d body bytes" %
                  (a.status, a.head, len(a.body)))
        if check("FTP missing file" in ftp_items, "the entry of a missing FTP file is not "
                 "listed"):
            a = request(classic.http_port, "GET", url_path(ftp_items["FTP missing file"]),
                        seconds=10)
            # Either a 404 before the head or a closed, empty answer; never
            # a 200 with a second head inside its body.
            check(a.closed and (a.status == 404 or (a.status == 200 and b"HTTP/1." not in
                                                    a.body)),
                  "FTP missing file: status %d, %d body bytes" % (a.status, len(a.body)))

        own = [i for _, i in items if text_of(i, "dc:title") == "Own device"]
        if check(own and "httpproxy/" in url_path(own[0]), "the own device's entry: %r" % own):
            a = request(classic.http_port, "GET", url_path(own[0]), seconds=5)
            check(a.status == 200 and a.body == b"secret" and internal.asked("/") == [
                "/own/x.mp3"], "the user's entry on the own device: status %d, body %r, asked %r"
                  % (a.status, a.body[:20], internal.asked("/")))

        for t in threads:
            t.join()
        for title in ("Direct Jazz", "Redirected", "Listed"):
            a = streams.get(title)
            if not a:
                continue
            check(a.status == 200 and a.headers.get("content-type") == "audio/mpeg",
                  "%s: status %d, type %r" % (title, a.status, a.headers.get("content-type")))
            found = probe_mp3(a.body, work, title.replace(" ", "_"))
            check(found == "mp3,44100,2" and len(a.body) > 32000,
                  "%s: ffprobe reads %r from %d bytes" % (title, found, len(a.body)))

        if "Direct Jazz" in stations:
            # A HEAD of a station that never ends: the head, then the close.
            a = request(classic.http_port, "HEAD", url_path(stations["Direct Jazz"][1]),
                        seconds=5)
            check(a.status == 200 and a.body == b"" and a.closed and a.elapsed < 4,
                  "HEAD of a station: status %d, %d body bytes, closed %s after %.1f s" %
                  (a.status, len(a.body), a.closed, a.elapsed))
        if "Sized" in stations:
            a = request(classic.http_port, "GET", url_path(stations["Sized"][1]), seconds=6)
            check(a.status == 200 and a.headers.get("content-length") == "5000" and
                  a.body == list_server.sized and a.closed and a.elapsed < 2.5,
                  "a 5000-byte upstream: status %d, Content-Length %r, %d bytes%s, closed %s "
                  "after %.1f s" % (a.status, a.headers.get("content-length"), len(a.body),
                                    "" if a.body == list_server.sized[:len(a.body)] else
                                    " (different)", a.closed, a.elapsed))

        # "radioreread" 0: the list was asked for once, and not again since.
        time.sleep(max(0.0, 3 - (time.monotonic() - fetched_at)))
        check(list_server.count("/sbin/xmllister.phtml") == 1,
              "with radioreread 0 the list was fetched %d times" %
              list_server.count("/sbin/xmllister.phtml"))

        # --- the directory's format
        containers, items = wait_for_container(directory.http_port, radio + "/Jazz", 10)
        queries = list_server.paths("/xml/stations/search")
        check(len(queries) == 1 and "limit=10" in queries[0].split("?")[1].split("&"),
              "the directory request: %r" % queries)
        stations = {text_of(i, "dc:title"): (place, i) for place, i in items
                    if place.startswith(radio + "/")}
        check(sorted(stations) == ["Directory Door", "Directory Jazz", "Directory Page",
                                   "Directory Redirect"],
              "directory stations %r, expected the four without https or segments" %
              sorted(stations))
        # A station of a list leads to a host of the home network only when
        # it is the list's own host (127.0.0.1 here), not to the internal
        # service on 127.0.0.2, whatever the station answers.
        for title in ("Directory Door", "Directory Page"):
            if title in stations:
                a = request(directory.http_port, "GET", url_path(stations[title][1]), seconds=5)
                check(a.status == 404 and a.closed, "%s: status %d, %d body bytes" %
                      (title, a.status, len(a.body)))
        check(internal.asked("/admin") == [], "stations reached the internal service: %r" %
              internal.asked("/admin"))
        check(wait_for_log(directory, r"refused http://127\.0\.0\.2:%d/admin/x\.mp3 "
                           r"\(127\.0\.0\.2 port %d\): a loopback address" %
                           (internal.port, internal.port), 2),
              "no log line names the refused internal address")
        if "Directory Jazz" in stations:
            place, item = stations["Directory Jazz"]
            check(place == radio + "/Jazz" and text_of(item, "upnp:album") == "42",
                  "Directory Jazz: in %r, album %r" % (place, text_of(item, "upnp:album")))
            a = request(directory.http_port, "GET", url_path(item), seconds=2)
            found = probe_mp3(a.body, work, "directory")
            check(found == "mp3,44100,2", "Directory Jazz: ffprobe reads %r from %d bytes" %
                  (found, len(a.body)))

        # --- no station list: the placeholder, and nothing else
        containers, items = wait_for_container(down.http_port, radio + "/" + PLACEHOLDER, 10)
        stations = [text_of(i, "dc:title") for place, i in items if place.startswith(radio)]
        check(stations == [PLACEHOLDER], "without a station list: stations %r" % stations)

        for name, p in (("classic", classic), ("directory", directory), ("down", down)):
            check(p.poll() is None, "the %s server ended with status %r" % (name, p.poll()))
        for line in failures:
            print("FAIL:", line)
        print("remote sources: %d failures, %.1f s" % (len(failures), time.monotonic() - started))
        return 1 if failures else 0
    finally:
        procs.stop_all()
        if list_server:
            list_server.stop()
        if internal:
            internal.stop()
        if ftp:
            ftp.stop()
        if keep:
            print("kept", temp)
        else:
            shutil.rmtree(temp, ignore_errors=True)


if __name__ == "__main__":
    # A time-out's SIGTERM still ends the servers and removes the files.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
