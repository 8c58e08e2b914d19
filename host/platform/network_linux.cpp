// Implemented: interface addresses through getifaddrs; ufw detected from /etc/ufw/ufw.conf (ENABLED=yes) and
// firewalld from its process id file with a live process behind it. Not available: other firewalls (nftables
// or iptables rules written by hand are not read; reading them needs root).
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/text.h"
#include "platform/network.h"

std::vector<std::string> lanIPs() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP)) continue;
    auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    uint32_t a = ntohl(in->sin_addr.s_addr);
    if ((a >> 24) == 127) continue;            // loopback
    if ((a >> 16) == ((169u << 8) | 254u)) continue;  // link-local: no router hands these out, phones can't reach them
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
    std::string s = text;
    bool seen = false;
    for (auto& o : out) seen = seen || o == s;
    if (!seen) out.push_back(s);
  }
  freeifaddrs(list);
  return out;
}

namespace {

bool ufwEnabled() {
  std::ifstream f("/etc/ufw/ufw.conf");
  std::string line;
  while (std::getline(f, line)) {
    std::string t = trimSpace(line);
    if (startsWith(t, "ENABLED=")) {
      std::string v = toLower(trimSpace(t.substr(8)));
      return v == "yes" || v == "\"yes\"";
    }
  }
  return false;
}

bool firewalldRunning() {
  for (const char* pidFile : {"/run/firewalld.pid", "/var/run/firewalld.pid"}) {
    std::ifstream f(pidFile);
    long pid = 0;
    if (f >> pid && pid > 0) {
      std::error_code ec;
      if (std::filesystem::exists("/proc/" + std::to_string(pid), ec)) return true;
    }
  }
  return false;
}

}  // namespace

std::string firewallAdvice(int port) {
  if (ufwEnabled()) {
    return strf("The ufw firewall is on: let the phone in with \"sudo ufw allow %d/tcp\" (remove it later with "
                "\"sudo ufw delete allow %d/tcp\").", port, port);
  }
  if (firewalldRunning()) {
    return strf("The firewalld firewall is running: let the phone in with \"sudo firewall-cmd --add-port=%d/tcp\" "
                "(until the next restart of the firewall).", port);
  }
  return {};
}
