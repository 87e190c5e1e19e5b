#!/usr/bin/env python3
"""Signs a launcher build the way a release is signed and checks the result.

Usage: check_signing.py SIGN_SCRIPT IMAGE PUBLISH_EXE WINE VERSION

With a throw-away certificate made here (openssl), SIGN_SCRIPT signs a copy of
IMAGE; then: osslsigncode verifies the signature against that certificate;
removing the signature gives back IMAGE byte for byte (what the README tells
anyone checking a published launcher against the source); the signed
launcher starts under WINE; and the Windows publisher, under WINE, takes the
signed file as it is, image check included, as the VERSION inside it (the
build setting) and no other: the feed's file is the signed one and its
digest is of the signed bytes.
"""
import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile


class Fault(Exception):
    pass


def run(command, expect=0, **options):
    done = subprocess.run(command, capture_output=True, text=True, timeout=300, **options)
    if done.returncode != expect:
        raise Fault(f"{' '.join(map(str, command))}: status {done.returncode}, expected {expect}\n"
                    f"{done.stdout}{done.stderr}")
    return done


def main(argv):
    if len(argv) != 6:
        print("usage: check_signing.py SIGN_SCRIPT IMAGE PUBLISH_EXE WINE VERSION", file=sys.stderr)
        return 2
    sign, image, publish, wine, version = argv[1:]
    version = int(version)
    built = pathlib.Path(image).read_bytes()
    with tempfile.TemporaryDirectory(prefix="halvek-signing-") as folder:
        folder = pathlib.Path(folder)
        try:
            key, cert = folder / "key.pem", folder / "cert.pem"
            run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                 "-keyout", key, "-out", cert, "-subj", "/CN=HALVEK throw-away signer",
                 "-addext", "keyUsage=critical,digitalSignature", "-addext", "extendedKeyUsage=codeSigning"])
            signed_path = folder / "Halvek.exe"
            shutil.copyfile(image, signed_path)
            run([sign, signed_path, cert, key])
            signed = signed_path.read_bytes()
            if len(signed) <= len(built):
                raise Fault("signing added nothing to the build")
            run(["osslsigncode", "verify", "-in", signed_path, "-CAfile", cert])
            # ... which is no formality: the unsigned build does not pass.
            if subprocess.run(["osslsigncode", "verify", "-in", image, "-CAfile", cert],
                              capture_output=True, timeout=60).returncode == 0:
                raise Fault("osslsigncode verifies an unsigned build")

            stripped = folder / "unsigned.exe"
            run(["osslsigncode", "remove-signature", "-in", signed_path, "-out", stripped])
            if stripped.read_bytes() != built:
                raise Fault("removing the signature does not give back the build")

            # It starts: an unknown switch ends it quietly, --verify speaks (no channel is set).
            environment = dict(os.environ, WINEDEBUG="-all")
            run([wine, signed_path, "--no-such-switch"], env=environment)
            spoke = run([wine, signed_path, "--verify"], expect=2, env=environment)
            if "Канал обновлений ещё не подключён" not in spoke.stderr:
                raise Fault(f"the signed launcher's --verify said {spoke.stderr!r}")

            # Published by the version inside it, which no other version may claim.
            mirror = folder / "mirror"
            refused = run([wine, publish, "launcher", "--version", str(version + 1), signed_path, mirror],
                          expect=1, env=environment)
            if f"differs from version {version} inside" not in refused.stderr:
                raise Fault(f"publishing as another version said {refused.stderr!r}")
            run([wine, publish, "launcher", signed_path, mirror], env=environment)
            fed = (mirror / "updates" / "Halvek.exe").read_bytes()
            ready = json.loads((mirror / "updates" / "ready.json").read_bytes())
            if fed != signed:
                raise Fault("the feed's Halvek.exe is not the signed file")
            if ready != {"version": version, "sha256": hashlib.sha256(signed).hexdigest()}:
                raise Fault(f"ready.json {ready} is not the signed file's version and digest")
        except Fault as fault:
            print(fault, file=sys.stderr)
            return 1
    print(f"{image}: signed, verified, unsigned again to the build, starts, published as signed "
          f"({hashlib.sha256(signed).hexdigest()})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
