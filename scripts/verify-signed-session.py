#!/usr/bin/env python3
"""Checks a signed Remote Desktop session file the way the client reads it,
with nothing of the program's own code: the message is rebuilt from the
file's own lines as its signscope names them, and OpenSSL verifies the
detached PKCS #7 signature over it. The same file with a signed line
changed must then fail.

Usage: verify-signed-session.py FILE.rdp
"""
import base64
import os
import struct
import subprocess
import sys
import tempfile

# Settings a signature can cover (lower case): the scope must name exactly
# those of them that the file has.
SIGNABLE = {
    "full address", "alternate full address", "pcb", "use redirection server name", "server port",
    "negotiate security layer", "enablecredsspsupport", "disableconnectionsharing", "autoreconnection enabled",
    "gatewayhostname", "gatewayusagemethod", "gatewayprofileusagemethod", "gatewaycredentialssource",
    "support url", "promptcredentialonce", "require pre-authentication", "pre-authentication server address",
    "alternate shell", "shell working directory", "remoteapplicationprogram", "remoteapplicationexpandworkingdir",
    "remoteapplicationmode", "remoteapplicationguid", "remoteapplicationname", "remoteapplicationicon",
    "remoteapplicationfile", "remoteapplicationfileextensions", "remoteapplicationcmdline",
    "remoteapplicationexpandcmdline", "prompt for credentials", "authentication level", "audiomode",
    "redirectdrives", "redirectprinters", "redirectcomports", "redirectsmartcards", "redirectposdevices",
    "redirectclipboard", "devicestoredirect", "drivestoredirect", "loadbalanceinfo", "redirectdirectx",
    "rdgiskdcproxy", "kdcproxyname", "eventloguploadaddress",
}


def settings_of(lines):
    settings = {}
    for line in lines:
        parts = line.split(":", 2)
        if len(parts) == 3:
            settings[parts[0].lower()] = line
    return settings


def verifies(lines, work):
    settings = settings_of(lines)
    scope = settings["signscope"].split(":", 2)[2].split(",")
    blob = base64.b64decode(settings["signature"].split(":", 2)[2])
    first, second, size = struct.unpack("<III", blob[:12])
    if (first, second, size) != (0x00010001, 0x00000001, len(blob) - 12):
        sys.exit("the signature's header is wrong: %x %x %d of %d" % (first, second, size, len(blob) - 12))
    message = "".join(settings[name.lower()] + "\r\n" for name in scope)
    message += settings["signscope"] + "\r\n" + "\0"
    with open(os.path.join(work, "message.bin"), "wb") as out:
        out.write(message.encode("utf-16-le"))
    with open(os.path.join(work, "signature.der"), "wb") as out:
        out.write(blob[12:])
    result = subprocess.run(["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-noverify",
                             "-in", os.path.join(work, "signature.der"),
                             "-content", os.path.join(work, "message.bin"), "-out", os.devnull],
                            capture_output=True, text=True)
    return result.returncode == 0, scope, settings


def other_address(line):
    """The same line naming another host, whatever its address: its last
    character changed."""
    name, kind, value = line.split(":", 2)
    last = "2" if value.endswith("1") else "1"
    return "%s:%s:%s" % (name, kind, value[:-1] + last)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        lines = f.read().decode("utf-16").splitlines()
    with tempfile.TemporaryDirectory() as work:
        ok, scope, settings = verifies(lines, work)
        if not ok:
            sys.exit("OpenSSL does not verify the signature of " + sys.argv[1])
        present = {name for name in settings if name in SIGNABLE}
        if {name.lower() for name in scope} != present or len(scope) != len(present):
            sys.exit("the signscope %s does not name exactly the signed lines present %s" % (scope, sorted(present)))
        changed = [other_address(line) if line.lower().startswith("full address:") else line for line in lines]
        if changed == lines:
            sys.exit("the file has no full address to change")
        if verifies(changed, work)[0]:
            sys.exit("a changed full address still verifies")
    print("signed session file verified by OpenSSL: %d settings in its scope; a changed address fails" % len(scope))


if __name__ == "__main__":
    main()
