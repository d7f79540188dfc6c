#!/usr/bin/env python3
"""An SSL 2.0 client of our own, written from the SSL 2.0 message formats with
the standard library only, to check the product's server against an
implementation that shares no code with it.

    ssl2client.py PORT SERVER_CERT.der [rollback | keyarg]

Sends a CLIENT-HELLO (version 2, kind RC4_128_EXPORT40), runs the handshake
with RC4 and MD5 written here, sends one line of application data and
expects it back behind "echo ". Prints "ok" or the reason it failed; the
exit status is 0 only for "ok".

rollback: the RSA padding of the CLIENT-MASTER-KEY ends in eight 0x03 bytes,
as a client that also speaks SSL 3.0 sends it. keyarg: the CLIENT-MASTER-KEY
names DES_64_CBC_WITH_MD5 with a 64-byte key argument (DES takes 8) and the
client stops after it. When the server closes the connection or answers with
an ERROR after the CLIENT-MASTER-KEY, or (rollback) its SERVER-VERIFY does
not open under the client's keys because the server went on with a key of its
own, the client prints "refused" (exit 0); "accepted" when it goes on with the
handshake in keyarg mode.
"""
import hashlib
import os
import socket
import subprocess
import sys

KIND_RC4_EXPORT = bytes([0x02, 0x00, 0x80])
KIND_DES = bytes([0x06, 0x00, 0x40])
MT_ERROR = 0
MT_CLIENT_HELLO, MT_CLIENT_MASTER_KEY, MT_CLIENT_FINISHED = 1, 2, 3
MT_SERVER_HELLO, MT_SERVER_VERIFY, MT_SERVER_FINISHED = 4, 5, 6


def fail(reason):
    print(reason)
    sys.exit(1)


class Rc4:
    def __init__(self, key):
        s = list(range(256))
        j = 0
        for i in range(256):
            j = (j + s[i] + key[i % len(key)]) & 0xFF
            s[i], s[j] = s[j], s[i]
        self.s, self.i, self.j = s, 0, 0

    def run(self, data):
        out = bytearray()
        s = self.s
        for b in data:
            self.i = (self.i + 1) & 0xFF
            self.j = (self.j + s[self.i]) & 0xFF
            s[self.i], s[self.j] = s[self.j], s[self.i]
            out.append(b ^ s[(s[self.i] + s[self.j]) & 0xFF])
        return bytes(out)


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            fail("connection closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


def read_record_or_end(sock):
    """A record, or None when the server closed the connection."""
    head = sock.recv(1)
    if not head:
        return None
    head += read_exact(sock, 1)
    return read_exact(sock, ((head[0] & 0x7F) << 8) | head[1])


def read_record(sock):
    head = read_exact(sock, 2)
    if not head[0] & 0x80:
        fail("expected a 2-byte record header, got %s" % head.hex())
    return read_exact(sock, ((head[0] & 0x7F) << 8) | head[1])


def write_record(sock, data):
    sock.sendall(bytes([0x80 | (len(data) >> 8), len(data) & 0xFF]) + data)


def rsa_public(cert_path):
    text = subprocess.run(["openssl", "x509", "-inform", "DER", "-in", cert_path, "-noout",
                           "-modulus"], check=True, capture_output=True, text=True).stdout
    n = int(text.strip().split("=", 1)[1], 16)
    return n, 65537


def pkcs1_type2(message, n, rollback=False):
    k = (n.bit_length() + 7) // 8
    pad = bytearray()
    while len(pad) < k - 3 - len(message):
        b = os.urandom(1)
        if b != b"\0":
            pad += b
    if rollback:
        pad[-8:] = b"\x03" * 8
    block = b"\x00\x02" + bytes(pad) + b"\x00" + message
    return pow(int.from_bytes(block, "big"), 65537, n).to_bytes(k, "big")


class Secure:
    """One direction of the record protection: RC4 and the MD5 MAC."""

    def __init__(self, key, seq):
        self.key, self.rc4, self.seq = key, Rc4(key), seq

    def mac(self, data):
        return hashlib.md5(self.key + data + self.seq.to_bytes(4, "big")).digest()

    def seal(self, data):
        record = self.rc4.run(self.mac(data) + data)
        self.seq += 1
        return record

    def open(self, record, refused_on_bad_mac=False):
        plain = self.rc4.run(record)
        mac, data = plain[:16], plain[16:]
        if mac != self.mac(data):
            if refused_on_bad_mac:
                print("refused")
                sys.exit(0)
            fail("bad MAC on a record from the server")
        self.seq += 1
        return data


def main():
    port, cert_path = int(sys.argv[1]), sys.argv[2]
    mode = sys.argv[3] if len(sys.argv) > 3 else ""
    n, _ = rsa_public(cert_path)
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    challenge = os.urandom(16)
    kinds = KIND_RC4_EXPORT + (KIND_DES if mode == "keyarg" else b"")
    hello = bytes([MT_CLIENT_HELLO, 0, 2, 0, len(kinds), 0, 0, 0, len(challenge)]) + kinds + challenge
    write_record(sock, hello)

    sh = read_record(sock)
    if sh[0] != MT_SERVER_HELLO:
        fail("expected SERVER-HELLO, got message %d" % sh[0])
    hit, cert_type, version = sh[1], sh[2], (sh[3] << 8) | sh[4]
    cert_len, specs_len, id_len = [(sh[i] << 8) | sh[i + 1] for i in (5, 7, 9)]
    if hit != 0 or cert_type != 1 or version != 2:
        fail("SERVER-HELLO hit %d certificate type %d version %d" % (hit, cert_type, version))
    cert = sh[11:11 + cert_len]
    specs = sh[11 + cert_len:11 + cert_len + specs_len]
    connection_id = sh[11 + cert_len + specs_len:11 + cert_len + specs_len + id_len]
    if cert != open(cert_path, "rb").read():
        fail("the server sent another certificate")
    if specs != kinds:
        fail("the server's kinds are %s" % specs.hex())

    if mode == "keyarg":
        encrypted = pkcs1_type2(os.urandom(8), n)
        key_arg = os.urandom(64)
        cmk = (bytes([MT_CLIENT_MASTER_KEY]) + KIND_DES + (0).to_bytes(2, "big") +
               len(encrypted).to_bytes(2, "big") + len(key_arg).to_bytes(2, "big") + encrypted + key_arg)
        write_record(sock, cmk)
        answer = read_record_or_end(sock)
        refused = answer is None or (len(answer) == 3 and answer[0] == MT_ERROR)
        print("refused" if refused else "accepted")
        return

    master = os.urandom(16)
    clear, secret = master[:11], master[11:]
    encrypted = pkcs1_type2(secret, n, rollback=(mode == "rollback"))
    cmk = (bytes([MT_CLIENT_MASTER_KEY]) + KIND_RC4_EXPORT + len(clear).to_bytes(2, "big") +
           len(encrypted).to_bytes(2, "big") + (0).to_bytes(2, "big") + clear + encrypted)
    write_record(sock, cmk)
    if mode == "rollback":
        first = read_record_or_end(sock)
        if first is None or (len(first) == 3 and first[0] == MT_ERROR):
            print("refused")
            return
        pending = [first]
    else:
        pending = []

    material = b"".join(hashlib.md5(master + d + challenge + connection_id).digest() for d in (b"0", b"1"))
    read_key, write_key = material[:16], material[16:]
    # Sequence numbers count every record of a direction, the clear ones too.
    incoming, outgoing = Secure(read_key, 1), Secure(write_key, 2)

    verify = incoming.open(pending.pop() if pending else read_record(sock),
                           refused_on_bad_mac=(mode == "rollback"))
    if verify != bytes([MT_SERVER_VERIFY]) + challenge:
        fail("SERVER-VERIFY does not carry the challenge")
    write_record(sock, outgoing.seal(bytes([MT_CLIENT_FINISHED]) + connection_id))
    finished = incoming.open(read_record(sock))
    if finished[0] != MT_SERVER_FINISHED or len(finished) < 2:
        fail("expected SERVER-FINISHED, got %s" % finished.hex())

    write_record(sock, outgoing.seal(b"ping from python\n"))
    answer = incoming.open(read_record(sock))
    if answer != b"echo ping from python\n":
        fail("unexpected answer %r" % answer)
    print("ok")


if __name__ == "__main__":
    main()
