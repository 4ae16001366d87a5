#!/usr/bin/env python3
"""Writes the HAProxy configuration for Vemo FTP Server nodes behind one balancer
address: the control port (and the implicit-TLS port when given) balanced over every
node, and each node's own passive sub-range forwarded to that node alone, every
connection opened with a PROXY protocol v2 header. docs/cluster.md explains it; the
cluster test runs what this writes.

  cluster-haproxy-config.py --balancer 203.0.113.10 --port 21 \\
      --nodes 10.0.0.11,10.0.0.12,10.0.0.13 --passive-first 50000 --passive-per-node 1000

Node i (from 0) gets the passive ports passive-first + i * per-node up to one below the
next node's first; set PassivePortFirst/PassivePortLast of that node to the same.
"""
import argparse
import sys

TEMPLATE_HEAD = """\
# Vemo FTP Server cluster: {count} nodes behind {balancer}.
# Written by scripts/cluster-haproxy-config.py; see docs/cluster.md.
global
    maxconn {maxconn}
{global_extra}
defaults
    mode tcp
    timeout connect 5s
    # FTP control connections idle between commands; the nodes' own idle time-out ends
    # them, so the balancer's must be longer.
    timeout client 1h
    timeout server 1h
    # A data connection closes one way first (the end of an upload or a listing).
    timeout client-fin 30s
    timeout server-fin 30s

frontend ftp_control
    bind {balancer}:{port}
    default_backend ftp_nodes
"""

TLS_FRONTEND = """
frontend ftp_implicit_tls
    bind {balancer}:{tls_port}
    default_backend ftp_nodes_implicit_tls
"""

CONTROL_BACKEND = """
backend {name}
    # Sessions last; new ones go to the node that holds fewest.
    balance leastconn
{source}"""

# The health check opens a connection with a PROXY v2 LOCAL header: the node answers it
# with its 220 greeting and closes, without logging it as a session.
CONTROL_SERVER = ("    server node{number} {address}:{node_port} send-proxy-v2 "
                  "check check-send-proxy inter 2s fall 2 rise 2\n")

PASSIVE = """
frontend ftp_passive_node{number}
    bind {balancer}:{first}-{last}
    default_backend ftp_passive_node{number}

backend ftp_passive_node{number}
{source}    # No port: the data connection goes to the port the client asked for.
    server node{number} {address} send-proxy-v2
"""


def render(args):
    nodes = [n.strip() for n in args.nodes.split(",") if n.strip()]
    if not nodes:
        sys.exit("no nodes")
    node_port = args.node_port or args.port
    node_tls_port = args.node_tls_port or args.tls_port
    last_port = args.passive_first + len(nodes) * args.passive_per_node - 1
    if args.passive_per_node < 1 or last_port > 65535:
        sys.exit("the passive sub-ranges do not fit below port 65536")
    source = "    source %s\n" % args.source if args.source else ""
    global_extra = "    pidfile %s\n" % args.pidfile if args.pidfile else ""
    text = TEMPLATE_HEAD.format(count=len(nodes), balancer=args.balancer, port=args.port,
                                maxconn=args.maxconn, global_extra=global_extra)
    if args.tls_port:
        text += TLS_FRONTEND.format(balancer=args.balancer, tls_port=args.tls_port)
    text += CONTROL_BACKEND.format(name="ftp_nodes", source=source)
    for i, address in enumerate(nodes):
        text += CONTROL_SERVER.format(number=i + 1, address=address, node_port=node_port)
    if args.tls_port:
        text += CONTROL_BACKEND.format(name="ftp_nodes_implicit_tls", source=source)
        for i, address in enumerate(nodes):
            text += CONTROL_SERVER.format(number=i + 1, address=address, node_port=node_tls_port)
    for i, address in enumerate(nodes):
        first = args.passive_first + i * args.passive_per_node
        text += PASSIVE.format(number=i + 1, balancer=args.balancer, first=first,
                               last=first + args.passive_per_node - 1, address=address,
                               source=source)
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--balancer", required=True, help="the address clients connect to")
    parser.add_argument("--port", type=int, default=21, help="the control port")
    parser.add_argument("--tls-port", type=int, default=0, help="the implicit-TLS port (0: none)")
    parser.add_argument("--nodes", required=True, help="the nodes' addresses, comma-separated")
    parser.add_argument("--node-port", type=int, default=0, help="the nodes' port (default: --port)")
    parser.add_argument("--node-tls-port", type=int, default=0,
                        help="the nodes' implicit-TLS port (default: --tls-port)")
    parser.add_argument("--passive-first", type=int, default=50000)
    parser.add_argument("--passive-per-node", type=int, default=1000)
    parser.add_argument("--source", default="",
                        help="the address the balancer connects to the nodes from (list it in "
                             "the nodes' ProxyFrom)")
    parser.add_argument("--maxconn", type=int, default=20000)
    parser.add_argument("--pidfile", default="")
    sys.stdout.write(render(parser.parse_args()))


if __name__ == "__main__":
    main()
