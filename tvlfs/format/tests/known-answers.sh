#!/usr/bin/env bash
# Known answers for stored files. The expected bytes are derived here with the openssl
# command-line tool and xxd alone, never with the engine's code, so a misreading of the format
# shared by the engine and its unit tests cannot pass. The engine writes files of several sizes
# with the same fixed keys and random bytes and must produce these bytes exactly; its reader
# must turn the derived bytes back into the content.
#
# How a stored file is derived (hex strings throughout):
#  - Key from raw material (here a key text's bytes): D1 = SHA-1 applied 16 times to the
#    material, D2 = the same over D1 followed by the material, D3 likewise over D2. The first
#    48 bytes of D1 D2 D3 are the 32 key bytes, then the 16 IV bytes.
#  - A new file's key (fek): the 48 random bytes that the engine draws, key then IV. The bytes
#    fed to it here are PBKDF2-HMAC-SHA1 (1000 iterations) over fixed random and salt bytes,
#    so the fek is an ordinary random-looking one and the expected files keep their bytes.
#  - IV for a 64-bit seed: HMAC-SHA1, keyed with the key bytes, over the key's IV bytes followed
#    by the seed least significant byte first; the first 16 digest bytes.
#  - 32-bit MAC: HMAC-SHA1 over the data; digest bytes 0 to 18 XORed into 8 bytes at position
#    i mod 8 (the last digest byte is left out); those 8 bytes read most significant first, and
#    the upper and lower 32 bits XORed.
#  - Stream coding (any length): shuffle (each byte XORs the already shuffled byte before it),
#    AES-256-CFB under the IV of the seed, reverse the bytes inside each 64-byte chunk, shuffle
#    again, AES-256-CFB under the IV of seed + 1.
#  - Block coding (whole 512-byte blocks): AES-256-CBC under the IV of the seed, no padding.
#  - Wrapped key (52 bytes): checksum = 32-bit MAC of the 48 key and IV bytes under the wrapping
#    key, stored most significant byte first, then the 48 bytes stream-coded under the wrapping
#    key with the checksum as seed.
#  - Header (512 bytes): banner text NUL-padded to 128 (never read back, so only its form is
#    checked, not its bytes); the signature text at 128; the version 20140128 at 160, most
#    significant byte first; the volume key id at 164 (all zero); the fek wrapped under the
#    user key at 180; 52 zero bytes at 232 (the volume key entry of older files); the owner id,
#    right-aligned over the all-zero UUID, at 284; the share key id at 300; the fek wrapped under
#    the share key at 316; zeros up to 512.
#  - Content block n (512 bytes, the last one possibly shorter) follows at 512 + 512 n with its
#    own length: seed = n XOR the file IV (the fek's first 8 IV bytes, most significant first);
#    full blocks block-coded, a short last block stream-coded. An empty file has no header.
#  - An older file (version 20100713) names a volume key by its id at 164 and carries the fek
#    wrapped under that key at 232; bytes 284 on are zero. Upgrading it writes the current
#    version, the user entry, the owner id, the share key id and the share entry, and keeps the
#    banner, the key id and the volume entry.
#
# Nothing here is random: the engine's only random draw (the new file key) is fed the fixed
# bytes below by the store tool.
#
# Usage: known-answers.sh KNOWN_ANSWER_STORE TVLFSCTL
set -euo pipefail
store=$1
tvlfsctl=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

user_key_text="known-answer user key"
share_key_text="known-answer share key"
other_user_key_text="another member of the share"
share_key_id="5f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"
owner_id="4711"
random_bytes=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
salt_bytes=f0e1d2c3b4a5968778695a4b3c2d1e0f00112233
sizes=(0 1 511 512 513 1500)
keys=("$user_key_text" "$share_key_text" "$share_key_id" "$owner_id")

# --- byte helpers: hex text in, hex text out ---
hex() { xxd -p | tr -d '\n'; }
unhex() { xxd -r -p; }
text_hex() { printf %s "$1" | hex; }
zeros() { printf "%0$(($1 * 2))d" 0; }
sha1() { printf %s "$1" | unhex | openssl dgst -sha1 -binary | hex; }
hmac_sha1() { printf %s "$2" | unhex | openssl dgst -sha1 -mac HMAC -macopt "hexkey:$1" -binary | hex; }
aes256() {  # MODE KEY IV DATA
  printf %s "$4" | unhex | openssl enc "-aes-256-$1" -K "$2" -iv "$3" -nopad | hex
}

# A 64-bit value (bash wraps like uint64) as 8 bytes, least significant first.
little_endian64() {
  local be out="" i
  printf -v be %016x "$1"
  for ((i = 14; i >= 0; i -= 2)); do out+=${be:i:2}; done
  printf %s "$out"
}

shuffle() {
  local in=$1 out="" previous=0 byte i
  for ((i = 0; i < ${#in}; i += 2)); do
    byte=$((16#${in:i:2} ^ previous))
    printf -v byte %02x "$byte"
    out+=$byte
    previous=$((16#$byte))
  done
  printf %s "$out"
}

flip() {
  local in=$1 out="" start end i
  for ((start = 0; start < ${#in}; start += 128)); do
    end=$((start + 128 < ${#in} ? start + 128 : ${#in}))
    for ((i = end - 2; i >= start; i -= 2)); do out+=${in:i:2}; done
  done
  printf %s "$out"
}

# --- the cipher rules; a key is "KEYHEX IVHEX" (32 + 16 bytes) ---
bytes_to_key() {
  local material digest="" out="" round
  material=$(text_hex "$1")
  while ((${#out} < 96)); do
    digest=$(sha1 "$digest$material")
    for ((round = 1; round < 16; round++)); do digest=$(sha1 "$digest"); done
    out+=$digest
  done
  printf '%s %s\n' "${out:0:64}" "${out:64:32}"
}

iv_for_seed() {  # KEY IV SEED
  local digest
  digest=$(hmac_sha1 "$1" "$2$(little_endian64 "$3")")
  printf %s "${digest:0:32}"
}

mac32() {  # KEY DATA
  local digest h=(0 0 0 0 0 0 0 0) i
  digest=$(hmac_sha1 "$1" "$2")
  for ((i = 0; i < 19; i++)); do h[i % 8]=$((h[i % 8] ^ 16#${digest:2*i:2})); done
  echo $(((h[0] << 24 | h[1] << 16 | h[2] << 8 | h[3]) ^ (h[4] << 24 | h[5] << 16 | h[6] << 8 | h[7])))
}

stream_encode() {  # KEY IV SEED DATA
  local data
  data=$(aes256 cfb "$1" "$(iv_for_seed "$1" "$2" "$3")" "$(shuffle "$4")")
  data=$(shuffle "$(flip "$data")")
  aes256 cfb "$1" "$(iv_for_seed "$1" "$2" $(($3 + 1)))" "$data"
}

block_encode() {  # KEY IV SEED DATA
  aes256 cbc "$1" "$(iv_for_seed "$1" "$2" "$3")" "$4"
}

wrap_key() {  # KEYIV(48 bytes) WRAPPING_KEY WRAPPING_IV
  local checksum
  checksum=$(mac32 "$2" "$1")
  printf %08x "$checksum"
  stream_encode "$2" "$3" "$checksum" "$1"
}

uuid_hex() { printf %s "${1//-/}"; }
owner_uuid() {
  local template="00000000-0000-0000-0000-000000000000"
  printf %s "${template:0:$((36 - ${#1}))}$1"
}

# --- the expected stored file ---
read -r user_key user_iv < <(bytes_to_key "$user_key_text")
read -r share_key share_iv < <(bytes_to_key "$share_key_text")
fek=$(openssl kdf -keylen 48 -kdfopt digest:SHA1 -kdfopt "hexpass:$random_bytes" \
  -kdfopt "hexsalt:$salt_bytes" -kdfopt iter:1000 PBKDF2 | tr -d ':\n' | tr A-F a-f)
fek_key=${fek:0:64}
fek_iv=${fek:64:32}
file_iv=$((16#${fek_iv:0:16}))

banner_prefix="Tolvarin encrypted file, "
banner=$(text_hex "${banner_prefix}known-answer.test")
banner+=$(zeros $((128 - ${#banner} / 2)))
signature=$(text_hex "141ABEC8043A411086E9E50F46D5D24B")
user_entry=$(wrap_key "$fek" "$user_key" "$user_iv")
share_entry=$(wrap_key "$fek" "$share_key" "$share_iv")
ids_and_share_entry=$(uuid_hex "$(owner_uuid "$owner_id")")$(uuid_hex "$share_key_id")$share_entry
header_after_banner=$signature$(printf %08x 20140128)$(zeros 16)$user_entry$(zeros 52)
header_after_banner+=$ids_and_share_entry$(zeros 144)

content=$(head -c 1500 /dev/zero | openssl enc -aes-128-ctr -K 00112233445566778899aabbccddeeff \
  -iv 0f0e0d0c0b0a09080706050403020100 | hex)

coded_content() {  # PLAIN
  local plain=$1 out="" block n=0 seed
  for ((n = 0; n * 1024 < ${#plain}; n++)); do
    block=${plain:n*1024:1024}
    seed=$((n ^ file_iv))
    if ((${#block} == 1024)); then
      out+=$(block_encode "$fek_key" "$fek_iv" "$seed" "$block")
    else
      out+=$(stream_encode "$fek_key" "$fek_iv" "$seed" "$block")
    fi
  done
  printf %s "$out"
}

# --- checks ---
passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  echo "FAIL: $1"
  failed=$((failed + 1))
}

# Compares two hex strings; names the first differing byte, counted from OFFSET (default 0).
same_bytes() {  # WHAT EXPECTED ACTUAL [OFFSET]
  if [[ "$2" == "$3" ]]; then
    pass
    return
  fi
  local i=0
  while ((i < ${#2} && i < ${#3})) && [[ "${2:i:2}" == "${3:i:2}" ]]; do i=$((i + 2)); done
  fail "$1: expected $((${#2} / 2)) bytes, got $((${#3} / 2)); first difference at byte $((${4:-0} + i / 2))"
}

printf 'user-key: %s\nshare-key: %s\nshare-key-id: %s\nowner-id: %s\n' \
  "$(printf %s "$user_key_text" | base64 -w0)" "$(printf %s "$share_key_text" | base64 -w0)" \
  "$share_key_id" "$owner_id" > "$work/keys"

for size in "${sizes[@]}"; do
  plain=${content:0:size*2}
  printf %s "$plain" | unhex > "$work/plain$size"
  if ((size == 0)); then
    expected_header=""
    expected_banner=""
  else
    expected_header=$header_after_banner
    expected_banner=$banner
  fi
  expected_content=$(coded_content "$plain")

  # The engine's writer against the derivation.
  if ! "$store" "${keys[@]}" write "$fek" "$work/plain$size" \
    "$work/engine$size"; then
    fail "engine's writing of the $size-byte file"
  fi
  engine=$(hex < "$work/engine$size")
  if ((size == 0)); then
    same_bytes "engine's stored file of 0 bytes" "" "$engine"
  else
    # The banner's host name is the implementer's choice: its form is checked, not its bytes.
    banner_end=0
    while ((banner_end < 256)) && [[ "${engine:banner_end:2}" != 00 ]]; do
      banner_end=$((banner_end + 2))
    done
    engine_banner=$(printf %s "${engine:0:banner_end}" | unhex)
    if [[ "$engine_banner" =~ ^"$banner_prefix"[A-Za-z0-9.-]+$ &&
      "${engine:banner_end:256-banner_end}" =~ ^(00)*$ ]]; then
      pass
    else
      fail "engine's banner of the $size-byte file: '$engine_banner'"
    fi
    same_bytes "engine's header of the $size-byte file (bytes 128 to 511)" \
      "$expected_header" "${engine:256:768}" 128
    same_bytes "engine's stored content of the $size-byte file (from byte 512)" \
      "$expected_content" "${engine:1024}" 512
  fi

  # The engine's readers against the derived bytes.
  printf %s "$expected_banner$expected_header$expected_content" | unhex > "$work/derived$size"
  rm -f "$work/back$size"
  if "$store" "${keys[@]}" read "$work/derived$size" "$work/back$size"; then
    same_bytes "engine's reading of the derived $size-byte file" "$plain" "$(hex < "$work/back$size")"
  else
    fail "engine's reading of the derived $size-byte file"
  fi
  rm -f "$work/back$size"
  if "$tvlfsctl" decrypt --keys "$work/keys" "$work/derived$size" "$work/back$size"; then
    same_bytes "tvlfsctl decrypt of the derived $size-byte file" "$plain" "$(hex < "$work/back$size")"
  else
    fail "tvlfsctl decrypt of the derived $size-byte file"
  fi
done

# Another member of the share opens the derived file through the share entry alone.
rm -f "$work/back"
if "$store" "$other_user_key_text" "$share_key_text" "$share_key_id" "0" \
  read "$work/derived1500" "$work/back"; then
  same_bytes "share member's reading of the derived 1500-byte file" "${content:0:3000}" \
    "$(hex < "$work/back")"
else
  fail "share member's reading of the derived 1500-byte file"
fi

# An older file (version 20100713) whose user entry belongs to a former owner: its key opens
# only through the volume entry at 232, under the volume key that the key id names. Upgrading it
# writes the current version, this user's entry and ids and the share entry, keeping the key id,
# the volume entry and the banner.
volume_key_id="0badc0de-1234-4cde-8f00-112233445566"
volume_key_text="known-answer volume key"
read -r volume_key volume_iv < <(bytes_to_key "$volume_key_text")
read -r former_key former_iv < <(bytes_to_key "a former owner's user key")
volume_entry=$(wrap_key "$fek" "$volume_key" "$volume_iv")
older=$banner$signature$(printf %08x 20100713)$(uuid_hex "$volume_key_id")
older+=$(wrap_key "$fek" "$former_key" "$former_iv")$volume_entry$(zeros 228)
older+=$(coded_content "${content:0:3000}")
printf %s "$older" | unhex > "$work/older"

if "$store" "${keys[@]}" read "$work/older" "$work/back" 2> /dev/null; then
  fail "engine's reading of the older file without its volume key succeeded"
else
  pass
fi
rm -f "$work/back"
if "$store" "${keys[@]}" read "$work/older" "$work/back" "$volume_key_id" "$volume_key_text"; then
  same_bytes "engine's reading of the older file" "${content:0:3000}" "$(hex < "$work/back")"
else
  fail "engine's reading of the older file"
fi
upgraded=$banner$signature$(printf %08x 20140128)$(uuid_hex "$volume_key_id")$user_entry
upgraded+=$volume_entry$ids_and_share_entry$(zeros 144)${older:1024}
if "$store" "${keys[@]}" upgrade "$work/older" "$volume_key_id" "$volume_key_text"; then
  same_bytes "engine's upgrade of the older file" "$upgraded" "$(hex < "$work/older")"
else
  fail "engine's upgrade of the older file"
fi

echo "known answers: $passed passed, $failed failed"
((failed == 0))
