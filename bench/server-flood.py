#!/usr/bin/env python3
# A flood of first logins (a new device id each) from the loopback addresses given, over
# keep-alive connections, until killed. Prints nothing; the server's statuses tell the story.
# Usage: server-flood.py HOST:PORT KEY IV CONNECTIONS_PER_ADDRESS ADDRESS...
import base64
import http.client
import json
import multiprocessing
import os
import sys
import threading

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def seal(text, key, iv):
    p = padding.PKCS7(128).padder()
    data = p.update(text.encode()) + p.finalize()
    e = Cipher(algorithms.AES(key.encode()), modes.CBC(iv.encode())).encryptor()
    return base64.b64encode(e.update(data) + e.finalize()).decode()


def hammer(target, key, iv, source, bodies):
    host, port = target.rsplit(":", 1)
    headers = {"lang": "cn", "iv": iv, "Pkg-Name": "com.korrimo.merge.number.game",
               "Content-Type": "application/json;charset=utf-8"}
    n = 0
    while True:
        try:
            c = http.client.HTTPConnection(host, int(port), source_address=(source, 0), timeout=10)
            while True:
                n = (n + 1) % len(bodies)
                c.request("POST", "/lw/auth2", bodies[n], headers)
                r = c.getresponse()
                r.read()
                if r.getheader("Connection", "").lower() == "close":
                    break
            c.close()
        except (OSError, http.client.HTTPException):
            pass


def address(target, key, iv, conns, source):
    tag = os.urandom(4).hex()
    bodies = [seal(json.dumps({"device_id": f"flood-{source}-{tag}-{i}"}), key, iv) for i in range(500)]
    threads = [threading.Thread(target=hammer, args=(target, key, iv, source, bodies[i::conns]), daemon=True)
               for i in range(conns)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


if __name__ == "__main__":
    target, key, iv, conns = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    procs = [multiprocessing.Process(target=address, args=(target, key, iv, conns, a)) for a in sys.argv[5:]]
    for p in procs:
        p.start()
    for p in procs:
        p.join()
