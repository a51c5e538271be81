#!/usr/bin/env bash
# Signs Windows files in place with Authenticode (osslsigncode):
#   sign.sh FILE...
# The certificate and key come from the environment, as make package passes
# them on:
#   SIGN_CERT=cert.pem SIGN_KEY=key.pem      a PEM certificate (with the
#                                            chain after it) and its key
#   SIGN_PKCS12=signer.p12 [SIGN_PASS_FILE=f] a PKCS#12 file, and the file
#                                            holding its password
#   SIGN_TIMESTAMP=https://...               an RFC 3161 time-stamping
#                                            service: the signature stays
#                                            valid after the certificate
#                                            expires
# Without a certificate the files stay unsigned, and it says so. A signature
# that cannot be made is an error: a fleet that enforces code integrity
# would refuse the files.
set -euo pipefail
if [ -z "${SIGN_CERT:-}${SIGN_PKCS12:-}" ]; then
  echo "sign: no SIGN_CERT/SIGN_KEY or SIGN_PKCS12 given: $* left unsigned" >&2
  exit 0
fi
command -v osslsigncode >/dev/null || { echo "sign: osslsigncode is not installed" >&2; exit 1; }
args=(-h sha256 -n brantle)
if [ -n "${SIGN_PKCS12:-}" ]; then
  args+=(-pkcs12 "$SIGN_PKCS12")
  [ -z "${SIGN_PASS_FILE:-}" ] || args+=(-readpass "$SIGN_PASS_FILE")
else
  [ -n "${SIGN_KEY:-}" ] || { echo "sign: SIGN_CERT without SIGN_KEY" >&2; exit 1; }
  args+=(-certs "$SIGN_CERT" -key "$SIGN_KEY")
fi
if [ -n "${SIGN_TIMESTAMP:-}" ]; then
  args+=(-ts "$SIGN_TIMESTAMP")
elif [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  # Without a time-stamping service, the signing time is the sources' own,
  # so that signing the same files twice gives the same bytes.
  args+=(-time "$SOURCE_DATE_EPOCH")
fi
for f in "$@"; do
  osslsigncode sign "${args[@]}" -in "$f" -out "$f.signed" >/dev/null
  mv "$f.signed" "$f"
  echo "sign: $f signed${SIGN_TIMESTAMP:+, time-stamped by $SIGN_TIMESTAMP}" >&2
done
