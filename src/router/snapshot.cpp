#include "router/openwrt.h"

namespace monitor {

// Sent unchanged as the command of every reading. Its output grammar is what decodeOpenWrt
// accepts; the exit codes 41 (not OpenWrt) and 42 (no awk) fail the reading.
const std::string_view snapshotScript =
    R"SH(# MONITOR snapshot: fixed and read-only. Client input must never be interpolated into this script.
export LC_ALL=C
if [ ! -r /etc/openwrt_release ] && ! grep -Eq '^ID=(openwrt|"openwrt")$' /etc/os-release 2>/dev/null; then exit 41; fi
command -v awk >/dev/null 2>&1 || exit 42
echo MONITOR-OW2
awk '$1 == "cpu" { t = 0; for (i = 2; i <= 9; i++) t += $i; printf "cpu %.0f %.0f\n", t, $5 + $6; exit }' /proc/stat
awk '$1 == "MemTotal:" { t = $2 } $1 == "MemAvailable:" { a = $2; f = 1 } END { if (t > 0 && f) printf "mem %.0f %.0f\n", t, a }' /proc/meminfo
awk '{ printf "uptime %.0f\n", int($1); exit }' /proc/uptime
awk '{ print "count", $1; exit }' /proc/sys/net/netfilter/nf_conntrack_count 2>/dev/null
awk '{ print "acct", $1; exit }' /proc/sys/net/netfilter/nf_conntrack_acct 2>/dev/null
MONITOR_WAN=$(ubus call network.interface.wan status 2>/dev/null | jsonfilter -e '@.l3_device' 2>/dev/null)
[ -n "$MONITOR_WAN" ] || MONITOR_WAN=$(awk 'NR > 1 && $2 == "00000000" && $8 == "00000000" && (d == "" || $7 + 0 < m) { d = $1; m = $7 + 0 } END { print d }' /proc/net/route 2>/dev/null)
export MONITOR_WAN
awk '{ sub(/:/, " ") } NF >= 17 && $1 != "" && $1 == ENVIRON["MONITOR_WAN"] { print "wan", $1, $2, $10, $3, $11 }' /proc/net/dev
ip -4 -o addr show 2>/dev/null | awk '{ d = $2; sub(/:$/, "", d); sub(/@.*/, "", d); for (i = 3; i < NF; i++) if ($i == "inet") { print "ip", d, $(i + 1); break } }'
[ -r /tmp/dhcp.leases ] && awk 'NR > 2048 { exit } NF >= 4 { print "lease", $3, $2, $4 }' /tmp/dhcp.leases
awk 'NR > 2048 { exit } $3 == "0x2" && $6 != ENVIRON["MONITOR_WAN"] { print "arp", $1, $4 }' /proc/net/arp
# Only the IPv4 tuples and both byte counters are sent; raw tables are not exposed.
{ if [ -r /proc/net/nf_conntrack ]; then cat /proc/net/nf_conntrack && echo COMPLETE; elif command -v conntrack >/dev/null 2>&1; then conntrack -L -f ipv4 -o extended 2>/dev/null && echo COMPLETE; fi; } | awk '
$0 == "COMPLETE" { done = 1; next }
$1 == "ipv4" && /src=/ && /dst=/ {
  if (++rows > 16384) { print "limit"; cut = 1; exit }
  s = "-"; r = "-"; d = "-"; sp = "-"; dp = "-"; ob = "-"; rb = "-"; ns = 0; nb = 0
  for (i = 5; i <= NF; i++) {
    p = index($i, "="); if (p == 0) continue
    k = substr($i, 1, p - 1); v = substr($i, p + 1); if (v == "") v = "-"
    if (k == "src") { ns++; if (ns == 1) s = v; else if (ns == 2) r = v }
    else if (k == "dst") { if (d == "-") d = v }
    else if (k == "sport" || k == "id") { if (sp == "-") sp = v }
    else if (k == "dport") { if (dp == "-") dp = v }
    else if (k == "bytes") { nb++; if (nb == 1) ob = v; else if (nb == 2) rb = v }
  }
  print "c", $3, s, sp, d, dp, r, ob, rb
}
END { if (done && !cut) print "complete" }'
echo END
)SH";

}  // namespace monitor
