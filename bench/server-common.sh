# Sourced by bench/server-load.sh and bench/server-sync.sh: the development cipher, sealed
# login bodies of 1000 known devices and the wrk script that sends them, one a request.
# The caller sets ROOT (the repository) and WORK (an existing folder for the files).

# The game's key and IV from the shipped settings, as text and as the hex openssl takes.
KEY=$(sed -n 's/.*"key": *"\([^"]*\)".*/\1/p' "$ROOT/config/settings.json" | head -1)
IV=$(sed -n 's/.*"iv": *"\([^"]*\)".*/\1/p' "$ROOT/config/settings.json" | head -1)
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
KEYHEX=$(hex "$KEY")
IVHEX=$(hex "$IV")

# Standard input sealed as a body of the game's calls, on one line.
seal() { openssl enc -aes-128-cbc -K "$KEYHEX" -iv "$IVHEX" -base64 -A; }

# $WORK/bodies.txt: the sealed logins of devices load-0001 to load-1000, one a line;
# $WORK/login.lua: wrk sends them in turn, each of wrk's threads from a random start.
write_login_bodies() {
    local i
    for i in $(seq 1 1000); do
        printf '{"platform":0,"openid":"load-%04d","device_id":"load-%04d","token":"","pl_name":"","pl_avatar_url":"","adid":"","country":"CN","token_for_business":"","master_pk_name":"","is_new":false}' "$i" "$i" |
            seal
        echo
    done >"$WORK/bodies.txt"
    cat >"$WORK/login.lua" <<LUA
local bodies = {}
local n = 0
init = function(args)
  for line in io.lines("$WORK/bodies.txt") do bodies[#bodies + 1] = line end
  n = math.random(#bodies)
end
request = function()
  n = n % #bodies + 1
  return wrk.format("POST", "/lw/auth2", {
    ["lang"] = "cn", ["iv"] = "$IV", ["Pkg-Name"] = "com.korrimo.merge.number.game",
    ["Content-Type"] = "application/json;charset=utf-8"}, bodies[n])
end
LUA
}
