"""Test certificates, made with the `openssl` command when a test needs them.

One certificate authority signs every server certificate:
- good:       localhost, 127.0.0.1 and ::1, valid now;
- wrong_name: only wrong-name.test;
- expired:    localhost and the addresses, valid for one day in 2020;
- cn_only:    localhost only as its subject's common name, the addresses as alternative names.
Beside them, self_signed names localhost and the addresses and is signed by its own key,
and client is a client's certificate (for TLS client authentication) signed by the
authority, with its key also kept under a passphrase (client_key_encrypted, "passphrase").
Each server certificate has its key in a file of its own, and names its issuer's key, so
that a chain builder holding several authorities of the same name picks the right one. The authority is in no trust
store: a client trusts it only through DORVANE_CAFILE (the `ca` file), or through the
folder `store`, which holds it as a system's hashed store does (for SSL_CERT_DIR).

Every signature is made again until both its numbers (r and s) take their full 32 bytes:
Wine's chain engine refuses a P-256 signature with a shorter one (about 1 in 128),
which the Windows run would then see as an untrusted certificate.

Run as a script, it writes them into the folder given and prints the folder.
"""

import base64
import hashlib
import ssl
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

LOOPBACK_NAMES = "DNS:localhost,IP:127.0.0.1,IP:::1"

CA_CONFIG = """\
[ca]
default_ca = test_ca
[test_ca]
dir = {folder}
database = $dir/index.txt
new_certs_dir = $dir
serial = $dir/serial
certificate = $dir/ca.pem
private_key = $dir/ca.key
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
[anything]
commonName = supplied
organizationName = optional
"""


@dataclass
class ServerCertificate:
    cert: str
    key: str


@dataclass
class Certificates:
    folder: str
    ca: str                      # the authority's certificate (PEM)
    store: str                   # a hashed folder holding the authority alone
    good: ServerCertificate
    wrong_name: ServerCertificate
    expired: ServerCertificate
    cn_only: ServerCertificate
    self_signed: ServerCertificate
    client: ServerCertificate
    client_key_encrypted: str


def _openssl(*args: str, cwd: Path) -> None:
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def _der_items(data: bytes):
    """The (tag, contents) of each DER element in `data`, in order."""
    at = 0
    while at < len(data):
        tag, length = data[at], data[at + 1]
        at += 2
        if length & 0x80:
            count = length & 0x7F
            length = int.from_bytes(data[at:at + count], "big")
            at += count
        yield tag, data[at:at + length]
        at += length


def _has_full_length_signature(pem_file: Path) -> bool:
    """The certificate's ECDSA signature has an r and an s of 32 bytes each."""
    body = "".join(line for line in pem_file.read_text().splitlines() if "-----" not in line)
    (_, certificate), = _der_items(base64.b64decode(body))
    _, _, (_, signature_bits) = _der_items(certificate)
    (_, signature), = _der_items(signature_bits[1:])   # after the count of unused bits
    return all(len(number.lstrip(b"\0")) == 32 for _, number in _der_items(signature))


def _until_full_length(make, pem_file: Path) -> None:
    while True:
        make()
        if _has_full_length_signature(pem_file):
            return


def _server(folder: Path, name: str, common_name: str, alt_names: str,
            dates=None, usage: str = "serverAuth") -> ServerCertificate:
    """A key, a request and the authority's signature over it, valid for 30 days from
    now or for the (start, end) dates given."""
    _openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.csr",
             "-subj", f"/O=Dorvane Test/CN={common_name}", cwd=folder)
    (folder / f"{name}.ext").write_text(
        f"subjectAltName = {alt_names}\nbasicConstraints = CA:FALSE\n"
        f"extendedKeyUsage = {usage}\nauthorityKeyIdentifier = keyid\n")
    _until_full_length(lambda: _openssl(
        "ca", "-batch", "-notext", "-config", "ca.cnf", "-in", f"{name}.csr",
        "-out", f"{name}.pem", "-extfile", f"{name}.ext",
        *(["-startdate", dates[0], "-enddate", dates[1]] if dates else ["-days", "30"]),
        cwd=folder), folder / f"{name}.pem")
    return ServerCertificate(str(folder / f"{name}.pem"), str(folder / f"{name}.key"))


def _self_signed(folder: Path, name: str) -> ServerCertificate:
    _until_full_length(lambda: _openssl(
        "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
        "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.pem", "-days", "30",
        "-subj", "/O=Dorvane Test/CN=localhost",
        "-addext", f"subjectAltName = {LOOPBACK_NAMES}",
        "-addext", "extendedKeyUsage = serverAuth", cwd=folder), folder / f"{name}.pem")
    return ServerCertificate(str(folder / f"{name}.pem"), str(folder / f"{name}.key"))


def make_certificates(folder: str) -> Certificates:
    path = Path(folder)
    (path / "ca.cnf").write_text(CA_CONFIG.format(folder=path))
    (path / "index.txt").write_text("")
    (path / "serial").write_text("1000\n")
    _until_full_length(lambda: _openssl(
        "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
        "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "30",
        "-subj", "/O=Dorvane Test/CN=Dorvane Test CA", cwd=path), path / "ca.pem")
    (path / "store").mkdir()
    (path / "store" / "test-ca.pem").write_bytes((path / "ca.pem").read_bytes())
    _openssl("rehash", "store", cwd=path)
    client = _server(path, "client", "Dorvane Test Client", "DNS:client.dorvane.test",
                     usage="clientAuth")
    _openssl("pkey", "-in", "client.key", "-aes256", "-passout", "pass:passphrase",
             "-out", "client-encrypted.key", cwd=path)
    return Certificates(
        folder=folder,
        ca=str(path / "ca.pem"),
        store=str(path / "store"),
        good=_server(path, "good", "localhost", LOOPBACK_NAMES),
        wrong_name=_server(path, "wrong_name", "wrong-name.test", "DNS:wrong-name.test"),
        expired=_server(path, "expired", "localhost", LOOPBACK_NAMES,
                        ("20200101000000Z", "20200102000000Z")),
        cn_only=_server(path, "cn_only", "localhost", "IP:127.0.0.1,IP:::1"),
        self_signed=_self_signed(path, "self_signed"),
        client=client,
        client_key_encrypted=str(path / "client-encrypted.key"))


def sha256_fingerprint(pem_file: str) -> str:
    """The certificate's SHA-256 fingerprint as tools print it: "AB:CD:..."."""
    der = ssl.PEM_cert_to_DER_cert(Path(pem_file).read_text())
    return ":".join(f"{byte:02X}" for byte in hashlib.sha256(der).digest())


_shared = None


def shared() -> Certificates:
    """One set for the whole test process, removed when it ends."""
    global _shared
    if _shared is None:
        holder = tempfile.TemporaryDirectory(prefix="dorvane-certs-")
        _shared = make_certificates(holder.name)
        _shared._holder = holder     # keeps the folder alive as long as the set
    return _shared


if __name__ == "__main__":
    make_certificates(sys.argv[1])
    print(sys.argv[1])
