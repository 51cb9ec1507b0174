#!/usr/bin/env python3
"""An independent mDNS responder for the periphery tests.

Usage: mdns_peer.py SERVICES_JSON
SERVICES_JSON: [{"type": "_http._tcp", "name": "Inverter A", "host": "inv-a.local.",
                 "address": "127.0.0.21", "port": 8080}, ...]
Prints "READY" on stdout once every service is registered.
"""
import json
import logging
import socket
import sys
import time

try:
    from zeroconf import IPVersion, ServiceInfo, Zeroconf
except ImportError as error:
    print("mdns_peer.py cannot start: missing Python module '%s' (%s)" % (error.name, error), file=sys.stderr)
    sys.exit(3)

logging.disable(logging.CRITICAL)


def main():
    services = json.loads(sys.argv[1])
    zc = Zeroconf(interfaces=["127.0.0.1"], ip_version=IPVersion.V4Only)
    for s in services:
        type_ = s["type"] + ".local."
        info = ServiceInfo(type_, s["name"] + "." + type_, addresses=[socket.inet_aton(s["address"])],
                           port=int(s["port"]), properties={"model": s.get("model", "")}, server=s["host"])
        zc.register_service(info, allow_name_change=False, cooperating_responders=True)
    print("READY", flush=True)
    try:
        while True:
            time.sleep(1)
    finally:
        zc.close()


if __name__ == "__main__":
    main()
