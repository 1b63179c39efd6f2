#!/usr/bin/env python3
"""Every function row of docs/api.md that names a digest or a text form (Base64, hexadecimal,
a length) says what the component does: each such row has a check here that calls the
function through the real agent (the token on a SoftHSM2 token as tools/provision-token.sh
makes it, the certificate component with that token's PFX file) and finds out from the answer,
with openssl, which digest and which text form it has. A row whose claim the answer does not
bear out fails, and so does a row that names one without a check.

Usage: api_rows_test.py SOURCE_DIR AGENT_DIR
"""
import base64
import hashlib
import http.client
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

SOURCE = Path(sys.argv[1])
AGENT_DIR = Path(sys.argv[2])
PIN = "Pin-7Rows"
PFX_PASSWORD = "pfx-rows"
TEXT = "Rows 簽署"
UTF16 = TEXT.encode("utf-16-le")
# The byte forms of TEXT a function may sign, digest or encipher.
CONTENTS = {"UTF-16LE": UTF16, "UTF-8": TEXT.encode()}

# What a row may claim, as it is written there.
DIGESTS = ["MD5", "SHA-1", "SHA-256", "SHA-512"]
OPENSSL_DIGESTS = {"MD5": "md5", "SHA-1": "sha1", "SHA-256": "sha256", "SHA-512": "sha512"}
CLAIM = re.compile(r"\b(?:MD5|SHA-1|SHA-256|SHA-512|Base64|hexadecimal|UTF-16LE|UTF-8)\b")


def claims(summary):
    """The facts a row's text states: each digest and text form named, "upper-case
    hexadecimal", a length ("28 characters", "40 ... digits"), and which flag gives which
    digest or form ("3 SHA-256", "0x1000 MD5", "Base64 with 0x100")."""
    found = set(CLAIM.findall(summary))
    if "upper-case hexadecimal" in summary:
        found.add("upper-case hexadecimal")
    for length in re.findall(r"\b(\d+) (?:characters|(?:upper-case )?hexadecimal digits)", summary):
        found.add("length " + length)
    for flag, digest in re.findall(r"\b(0x[0-9A-F]+|\d) (MD5|SHA-\d+)\b", summary):
        found.add(f"flag {flag} {digest}")
    for form, flag in re.findall(r"\b(Base64|hexadecimal) with (0x[0-9A-F]+)", summary):
        found.add(f"flag {flag} {form}")
    return found


def rows():
    """(kind, function, summary) of every generated function row of docs/api.md."""
    text = (SOURCE / "docs/api.md").read_text(encoding="utf-8")
    for region in re.finditer(r"<!-- generated: functions (\w+) \w+ -->\n(.*?)<!-- end generated",
                              text, re.S):
        for line in region.group(2).splitlines():
            cells = [c.strip() for c in line.strip().strip("|").split(" | ")]
            if len(cells) == 5 and cells[0].startswith("`"):
                yield region.group(1), cells[0].strip("`"), cells[4]


def flag_rows():
    """(flag, function, with the flag, without it) for each cell of the certificate component's
    signing flag table that names a digest or a form: a cell's "(else ...)" is what the
    function does without the flag, and "the same" repeats the cell before it."""
    text = (SOURCE / "docs/api.md").read_text(encoding="utf-8")
    table = re.search(r"\| bit \| `SignPkcs1` \| `SignPkcs7` \|\n\|[-|]+\|\n((?:\|.*\n)+)", text)
    assert table, "docs/api.md has no signing flag table"
    for line in table.group(1).splitlines():
        flag, pkcs1, pkcs7 = [c.strip() for c in line.strip().strip("|").split(" | ")]
        for name, cell in (("SignPkcs1", pkcs1), ("SignPkcs7", pkcs1 if pkcs7 == "the same"
                                                    else pkcs7)):
            with_flag, _, without = cell.partition("(else ")
            if claims(cell):
                yield flag, name, with_flag, without


def forms(text, data):
    """The text forms in which `text` holds the bytes `data`."""
    found = set()
    if text == base64.b64encode(data).decode():
        found.add("Base64")
    if text == data.hex().upper():
        found |= {"hexadecimal", "upper-case hexadecimal"}
    elif text.lower() == data.hex():
        found.add("hexadecimal")
    return found | ({"length " + str(len(text))} if found else set())


def decoded(text):
    """(forms, bytes) for each reading of `text` as Base64 or hexadecimal."""
    readings = []
    if re.fullmatch(r"(?:[0-9A-Fa-f]{2})+", text):
        readings.append(bytes.fromhex(text))
    try:
        readings.append(base64.b64decode(text, validate=True))
    except ValueError:
        pass
    return [(forms(text, data), data) for data in readings if forms(text, data)]


def openssl(*arguments, data=None):
    return subprocess.run(["openssl", *arguments], input=data, capture_output=True)


class World:
    def __init__(self, root):
        self.root = root
        self.token_dir = root / "token"
        self.agent_dir = root / "agent dir"
        shutil.copytree(AGENT_DIR, self.agent_dir, symlinks=True)
        (self.agent_dir / "ZovaPavonet.conf").unlink(missing_ok=True)
        subprocess.run([SOURCE / "tools/provision-token.sh", self.token_dir, "--pin", PIN,
                        "--pfx-password", PFX_PASSWORD, "--link-modules", self.agent_dir],
                       check=True, capture_output=True)
        for name in ("home", "run"):
            (root / name).mkdir(mode=0o700)
        self.port = free_ports()
        (self.agent_dir / "ZovaPavonet.conf").write_text(
            "certificateFile = localhost-cert.der\nprivateKeyFile = localhost-key.der\n"
            f"basePort = {self.port}\n")
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("DISPLAY", "WAYLAND_DISPLAY", "NUVAREL_PKCS11_MODULES")}
        environment.update(HOME=str(root / "home"), XDG_RUNTIME_DIR=str(root / "run"),
                           SOFTHSM2_CONF=str(self.token_dir / "softhsm2.conf"))
        for variable in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"):
            environment.pop(variable, None)
        self.errors = open(root / "stderr.txt", "wb")
        self.agent = subprocess.Popen([self.agent_dir / "ZovaPavonet", "--headless"],
                                      env=environment, stdout=subprocess.DEVNULL,
                                      stderr=self.errors, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), 1).close()
                break
            except OSError:
                if time.monotonic() > deadline or self.agent.poll() is not None:
                    raise SystemExit("the agent does not serve:\n" +
                                     (root / "stderr.txt").read_text(errors="replace"))
                time.sleep(0.05)

    def stop(self):
        self.agent.kill()
        self.agent.wait()
        self.errors.close()

    def ask(self, query):
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        connection = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=60,
                                                 context=context)
        connection.request("GET", "/?" + query)
        body = connection.getresponse().read().decode()
        connection.close()
        match = re.fullmatch(r"\|\|(-?\d+)\|\|(.*)\|\|", body, re.S)
        assert match, body
        return int(match.group(1)), match.group(2)

    def open(self, library):
        code, token = self.ask("InitDLL=" + library)
        assert code == 0, token
        return Session(self, token)

    def file(self, name):
        return self.token_dir / name


class Session:
    def __init__(self, world, token):
        self.world, self.token = world, token

    def __getattr__(self, name):
        def call(*values):
            query = {"ExecMethod": name, "DLLToken": self.token}
            query.update({f"Param{i + 1}": str(v) for i, v in enumerate(values)})
            code, text = self.world.ask(urllib.parse.urlencode(query))
            assert code == 0, f"{name}: {text}"
            return "" if text == "null" else text
        return call


def free_ports():
    for _ in range(200):
        base = 20000 + int.from_bytes(os.urandom(2), "big") % 30000
        try:
            sockets = []
            for port in range(base, base + 3):
                s = socket.socket()
                s.bind(("127.0.0.1", port))
                sockets.append(s)
            return base
        except OSError:
            continue
        finally:
            for s in sockets:
                s.close()
    raise SystemExit("no three free ports")


# --- What the answers are, found out by running the functions. ---

def signature_facts(text, certificate_pem, contents=CONTENTS):
    """The forms of a PKCS#1 signature text, the digest under which it verifies and the bytes
    (of `contents`) it signs; a SHA-1 of the MD5 digest of the bytes names both digests."""
    key = openssl("x509", "-in", certificate_pem, "-pubkey", "-noout").stdout
    (WORK / "public.pem").write_bytes(key)
    for found, signature in decoded(text):
        (WORK / "signature.bin").write_bytes(signature)
        for encoding, data in contents.items():
            signed = [(digest, {digest}, data) for digest in DIGESTS]
            signed.append(("SHA-1", {"SHA-1", "MD5"}, hashlib.md5(data).digest()))
            for digest, names, message in signed:
                (WORK / "data.bin").write_bytes(message)
                if openssl("dgst", "-" + OPENSSL_DIGESTS[digest], "-verify",
                           WORK / "public.pem", "-signature", WORK / "signature.bin",
                           WORK / "data.bin").returncode == 0:
                    return found | names | {encoding}
    return set()


def digest_facts(text, contents):
    """The digest of one of `contents` (name: bytes; a name "" is not an encoding) that `text`
    holds, with its forms."""
    for encoding, data in contents.items():
        for digest in DIGESTS:
            found = forms(text, hashlib.new(OPENSSL_DIGESTS[digest], data).digest())
            if found:
                return found | {digest} | ({encoding} if encoding else set())
    return set()


def pkcs7_facts(text, contents=CONTENTS):
    """The forms of a SignedData text that verifies, with its digest and the bytes (of
    `contents`) it signs."""
    for found, der in decoded(text):
        (WORK / "message.der").write_bytes(der)
        printed = openssl("cms", "-cmsout", "-print", "-inform", "DER", "-in",
                          WORK / "message.der").stdout.decode(errors="replace")
        if "pkcs7-signedData" not in printed:
            continue
        check = openssl("cms", "-verify", "-noverify", "-inform", "DER", "-binary", "-in",
                        WORK / "message.der", "-out", WORK / "content.bin")
        signed = [name for name, data in contents.items()
                  if check.returncode == 0 and (WORK / "content.bin").read_bytes() == data]
        if not signed:
            continue
        # The digest algorithm of the SignerInfo; the certificate component writes MD5 as
        # md5WithRSAEncryption.
        algorithm = re.search(r"digestAlgorithm:\s*\n\s*algorithm: (\S+)", printed).group(1)
        names = {"sha1": "SHA-1", "sha256": "SHA-256", "md5": "MD5",
                 "md5WithRSAEncryption": "MD5", "sha512": "SHA-512"}
        return found | {names.get(algorithm, algorithm), signed[0]}
    return set()


def certificate_facts(text, der):
    return forms(text, der)


def serial_facts(text, der):
    (WORK / "cert.der").write_bytes(der)
    serial = openssl("x509", "-inform", "DER", "-in", WORK / "cert.der", "-noout",
                     "-serial").stdout.decode().strip().split("=", 1)[1]
    return forms(text, bytes.fromhex(serial if len(serial) % 2 == 0 else "0" + serial))


def flagged(results):
    """Facts of a function run once per flag: each run's facts, and "flag F fact" for each."""
    facts = set()
    for flag, found in results.items():
        facts |= found
        facts |= {f"flag {flag} {fact}" for fact in found}
    return facts


def token_checks(world):
    token = world.open("ZovaPkcs11ATX.dll")
    assert token.SetTokenType(2) == "0"
    assert token.GetCardStatus() == "0"
    assert token.Login(PIN, "") == "0"
    assert token.SelectCert(1) == "0"
    der = base64.b64decode(token.GetSelectedCertB64())
    (WORK / "selected.pem").write_bytes(openssl("x509", "-inform", "DER", "-in", "/dev/stdin",
                                                data=der).stdout)
    assert token.SignPKCS7(TEXT) == "0"
    signed = token.GetPKCS7Data()
    assert token.SignPKCS1(TEXT) == "0"
    pkcs1 = token.GetPKCS1Data()
    file = WORK / "to-hash.bin"
    file.write_bytes(b"a file to hash\n")
    assert token.Hash(TEXT, 0) == "0"
    hashed = token.GetHashedData()
    assert token.HashFile(str(file), 0) == "0"
    file_hash = token.GetHashedData()
    # Another page's session, as the reference's example verifies: GetCardStatus starts the
    # crypto library even when the token is taken (it is, by `token`).
    verifier = world.open("ZovaPkcs11ATX.dll")
    verifier.SetTokenType(2)
    verifier.GetCardStatus()
    verified = verifier.VerifyPKCS7(signed)
    recipient = world.file("enc.crt.der").read_bytes()
    encrypted = token.CertEncrypt(base64.b64encode(recipient).decode(), TEXT)
    sym_key = "a key of 24 bytes or more"
    assert token.SymEncrypt(sym_key, TEXT) == "0"
    sym = token.GetSymEncryptedData()
    assert token.SymDecrypt(sym_key, sym) == "0"
    return {
        "GetCertFinger": lambda: digest_facts(token.GetCertFinger(), {"": der}),
        "GetSelectedCertB64": lambda: certificate_facts(token.GetSelectedCertB64(), der),
        "GetSelectedCertSerial": lambda: serial_facts(token.GetSelectedCertSerial(), der),
        "SignPKCS7": lambda: pkcs7_facts(signed),
        "GetPKCS7Data": lambda: pkcs7_facts(signed),
        "SignPKCS1": lambda: signature_facts(pkcs1, WORK / "selected.pem"),
        "GetPKCS1Data": lambda: signature_facts(pkcs1, WORK / "selected.pem"),
        "Hash": lambda: digest_facts(hashed, CONTENTS),
        "HashFile": lambda: digest_facts(file_hash, {"": file.read_bytes()}),
        "GetHashedData": lambda: digest_facts(hashed, CONTENTS),
        "VerifyPKCS7": lambda: {"Base64"} if verified == "0" else set(),
        "GetVerifiedContent": lambda: forms(verifier.GetVerifiedContent(), UTF16),
        "GetVerifiedCertB64": lambda: certificate_facts(verifier.GetVerifiedCertB64(), der),
        "CertEncrypt": lambda: envelope_facts(token.GetCertEncryptedData(),
                                              world.file("enc.crt.pem"),
                                              world.file("enc.key.pem"))
        if encrypted == "0" else set(),
        "GetCertEncryptedData": lambda: envelope_facts(token.GetCertEncryptedData(),
                                                        world.file("enc.crt.pem"),
                                                        world.file("enc.key.pem")),
        "SymEncrypt": lambda: triple_des_facts(sym, sym_key),
        "GetSymEncryptedData": lambda: triple_des_facts(sym, sym_key),
        "GetSymDecryptedData": lambda: forms(token.GetSymDecryptedData(), UTF16),
    }


def triple_des_facts(text, key):
    """The forms of a DES-EDE3-CBC encryption (the key text's first 24 bytes, a zero IV) that
    openssl opens to the text's UTF-16LE bytes."""
    for found, data in decoded(text):
        opened = openssl("enc", "-d", "-des-ede3-cbc", "-K", key.encode()[:24].hex(), "-iv",
                         "00" * 8, data=data)
        if opened.returncode == 0 and opened.stdout == UTF16:
            return found | {"UTF-16LE"}
    return set()


def envelope_facts(text, certificate, key):
    """The forms of an encryption for `certificate` that its `key` opens to the text's
    UTF-16LE bytes."""
    for found, data in decoded(text):
        (WORK / "envelope.bin").write_bytes(data)
        opened = openssl("cms", "-decrypt", "-inform", "DER", "-in", WORK / "envelope.bin",
                         "-recip", certificate, "-inkey", key, "-binary")
        if opened.returncode != 0:
            opened = openssl("pkeyutl", "-decrypt", "-inkey", key, "-in", WORK / "envelope.bin")
        if opened.returncode == 0 and opened.stdout == UTF16:
            return found | {"UTF-16LE"}
    return set()


def make_signer():
    """A throw-away CA and a signer it issued, in a PFX file: the certificate component
    passes over self-signed certificates when it looks for a signer."""
    steps = [
        ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Rows CA", "-keyout",
         WORK / "ca.key.pem", "-out", WORK / "ca.crt.pem", "-days", "30"],
        ["req", "-newkey", "rsa:2048", "-nodes", "-subj", "/C=TW/O=Rows/CN=Rows Signer",
         "-keyout", WORK / "signer.key.pem", "-out", WORK / "signer.csr"],
        ["x509", "-req", "-in", WORK / "signer.csr", "-CA", WORK / "ca.crt.pem", "-CAkey",
         WORK / "ca.key.pem", "-set_serial", "0x0A1B2C", "-days", "30", "-out",
         WORK / "signer.crt.pem"],
        ["x509", "-in", WORK / "signer.crt.pem", "-outform", "DER", "-out",
         WORK / "signer.crt.der"],
        ["pkcs12", "-export", "-inkey", WORK / "signer.key.pem", "-in", WORK / "signer.crt.pem",
         "-certfile", WORK / "ca.crt.pem", "-passout", "pass:" + PFX_PASSWORD, "-out",
         WORK / "signer.pfx"],
    ]
    for step in steps:
        done = openssl(*step)
        assert done.returncode == 0, done.stderr.decode()


def certificate_checks(world):
    capi = world.open("ZovaCapiATL.dll")
    make_signer()
    der = (WORK / "signer.crt.der").read_bytes()
    pem = WORK / "signer.crt.pem"
    recipient_files = (pem, WORK / "signer.key.pem")

    def choose():
        # Again before each signature: the PFX and store operations reset the signer.
        code = capi.SelectSignerEx("", str(WORK), "signer.pfx", PFX_PASSWORD, "", 0x200, 0)
        assert code == "0", code + " " + capi.GetErrorMsg()

    def sign1(flags):
        choose()
        return signature_facts(capi.SignPkcs1(TEXT, flags), pem)

    def sign7(flags):
        choose()
        return pkcs7_facts(capi.SignPkcs7(TEXT, flags))

    choose()

    def hashes():
        return flagged({flag: digest_facts(capi.Hash(TEXT, flag), CONTENTS)
                        for flag in (1, 3, 4, 0)})

    def request_facts():
        found = set()
        for forms_, data in decoded(capi.CreatePKCS10("Rows Request", 2048, 1)):
            (WORK / "request.der").write_bytes(data)
            if openssl("req", "-inform", "DER", "-in", WORK / "request.der", "-verify",
                       "-noout").returncode == 0:
                found |= forms_
        return found

    def accept_facts():
        # A request of the component's key, issued by a throw-away CA of openssl, installed as
        # Base64 DER and, for a second key, as PEM.
        found = set()
        for form in ("Base64", "PEM"):
            request = base64.b64decode(capi.CreatePKCS10("Rows " + form, 2048, 1))
            (WORK / "request.der").write_bytes(request)
            issued = openssl("x509", "-req", "-inform", "DER", "-in", WORK / "request.der",
                             "-CA", WORK / "ca.crt.pem", "-CAkey", WORK / "ca.key.pem",
                             "-set_serial", str(int.from_bytes(os.urandom(8), "big")),
                             "-days", "30", "-outform", "PEM" if form == "PEM" else "DER")
            assert issued.returncode == 0, issued.stderr
            text = (issued.stdout.decode() if form == "PEM"
                    else base64.b64encode(issued.stdout).decode())
            if capi.AcceptPKCS7(text) == "0":
                found.add(form)
        return found

    def mobile_facts():
        record = capi.ExportMobileFromPfx(str(WORK), "signer.pfx", PFX_PASSWORD, 0, 0)
        return {"Base64"} if any("Base64" in f for f, _ in decoded(record)) else set()

    def listing_facts():
        assert capi.ImportPfxToIE(str(WORK), "signer.pfx", PFX_PASSWORD, 1, 0) == "0", \
            capi.GetErrorMsg()
        count = int(capi.GetIECertCount())
        found = set()
        for index in range(1, count + 1):
            found |= digest_facts(capi.GetIECertFinger(index), {"": der})
        return found

    def sym_facts():
        key = "00112233445566778899AABBCCDDEEFF0011223344556677"
        cipher = capi.SymEncrypt(TEXT, key, 0, 0)
        return {"hexadecimal"} if cipher and capi.SymDecrypt(cipher, key, 0, 0) == TEXT else set()

    def envelope_pkcs7_facts():
        cipher = capi.CertEncryptPkcs7(TEXT, base64.b64encode(der).decode(), 0, 0)
        return {"Base64"} if envelope_facts(cipher, *recipient_files) else set()

    def capi_error_facts():
        capi.ImportPfxToIE(str(WORK), "signer.pfx", "a wrong password", 1, 0)
        code = int(capi.GetCapiErrorCode())
        message = capi.GetCapiErrorMsg()
        assert code != 0, "no system error behind a wrong PFX password: " + message
        found = set()
        if f"{code & 0xFFFFFFFF:X}" in message:
            found |= {"hexadecimal", "upper-case hexadecimal"}
        elif f"{code & 0xFFFFFFFF:x}" in message:
            found.add("hexadecimal")
        return found

    flag_checks = {"SignPkcs1": sign1, "SignPkcs7": sign7}
    return flag_checks, {
        "GetCertB64": lambda: certificate_facts(capi.GetCertB64(), der),
        "GetCertSerial": lambda: serial_facts(capi.GetCertSerial(), der),
        "GetCertFinger": lambda: digest_facts(capi.GetCertFinger(), {"": der}),
        "SignPkcs1": lambda: flagged({"0": sign1(0), "0x100": sign1(0x100),
                                      "0x1000": sign1(0x1000)}),
        "SignPkcs7": lambda: flagged({"0": sign7(0), "0x100": sign7(0x100),
                                      "0x1000": sign7(0x1000)}),
        "Hash": hashes,
        "SymEncrypt": sym_facts,
        "CertEncryptPkcs7": envelope_pkcs7_facts,
        "CreatePKCS10": request_facts,
        "AcceptPKCS7": accept_facts,
        "ExportMobileFromPfx": mobile_facts,
        "GetIECertFinger": listing_facts,
        "GetCapiErrorMsg": capi_error_facts,
    }


def main():
    global WORK
    root = Path(tempfile.mkdtemp(prefix="nuvarel-api-rows-"))
    WORK = root / "work"
    WORK.mkdir()
    world = World(root)
    failures = []
    try:
        flag_checks, certificate = certificate_checks(world)
        checks = {"token": token_checks(world), "certificate": certificate}
        for kind, name, summary in rows():
            claimed = claims(summary)
            if not claimed:
                continue
            check = checks.get(kind, {}).get(name)
            if check is None:
                failures.append(f"{kind} {name}: '{summary}' names {sorted(claimed)}, "
                                f"and nothing here checks it")
                continue
            try:
                observed = check()
            except AssertionError as error:
                failures.append(f"{kind} {name}: the call failed: {error}")
                continue
            if not claimed <= observed:
                failures.append(f"{kind} {name}: the row says {sorted(claimed - observed)} "
                                f"('{summary}'); the answer is {sorted(observed) or 'neither'}")
            else:
                print(f"{kind} {name}: {sorted(claimed)}")
        for flag, name, with_flag, without in flag_rows():
            for flags, text in ((int(flag, 16), with_flag), (0, without)):
                claimed, observed = claims(text), flag_checks[name](flags)
                if not claimed <= observed:
                    failures.append(f"certificate {name} with 0x{flags:X}: the flag table's "
                                    f"row {flag} says {sorted(claimed - observed)} ('{text}'); "
                                    f"the answer is {sorted(observed) or 'neither'}")
                elif claimed:
                    print(f"certificate {name} with 0x{flags:X}: {sorted(claimed)}")
    finally:
        world.stop()
        errors = (root / "stderr.txt").read_text(errors="replace")
        shutil.rmtree(root, ignore_errors=True)
    for failure in failures:
        print("FAIL: " + failure, file=sys.stderr)
    if failures:
        print("the agent's standard error:\n" + errors, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
