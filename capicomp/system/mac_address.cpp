/*
 * Lists the network interfaces, formats the hardware address of each suitable one and joins them
 * by line feeds. GetMacAddress wraps the listing with the component's entry steps: protected mode
 * is tested before the adapters are read, and a missing list becomes a general error.
 */
#include "capicomp/system/mac_address.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>

#include <cstdio>
#include <memory>

#include "capicomp/state/last_error.h"
#include "capicomp/state/result_codes.h"

namespace capicomp {
namespace {

struct InterfaceListFree {
  void operator()(ifaddrs* list) const noexcept { ::freeifaddrs(list); }
};

constexpr std::size_t kAddressBytes = 6;

}  // namespace

std::optional<std::string> adapterAddresses() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return std::nullopt;
  // The list is owned from here on, so each return below frees it; the entries must not be used
  // after that.
  const std::unique_ptr<ifaddrs, InterfaceListFree> list(raw);
  std::string joined;
  bool any = false;
  for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
    // Each interface has one link-layer entry, which carries its hardware address.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    if (entry->ifa_flags & IFF_LOOPBACK) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    // The format reads six bytes, so a shorter address is skipped rather than padded.
    if (link->sll_halen < kAddressBytes) continue;  // tunnels and the like have none
    const unsigned char* a = link->sll_addr;
    // Six pairs of digits, five dashes and the terminating zero make 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", a[0], a[1], a[2], a[3], a[4],
                  a[5]);
    if (any) joined += '\n';
    joined += text;
    any = true;
  }
  if (!any) return std::nullopt;
  return joined;
}

std::string GetMacAddress(Component& component) {
  enterOperation(component);
  if (!requireUnprotected(component)) return {};
  auto addresses = adapterAddresses();
  if (!addresses) {
    setResult(component, code::kGeneralError);
    return {};
  }
  return std::move(*addresses);
}

}  // namespace capicomp
