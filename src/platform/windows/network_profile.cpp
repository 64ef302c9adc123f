// The categories of the connected networks, from the network list manager (COM).
#include "platform/windows/win32.hpp"

// clang-format off
#include <objbase.h>
#include <netlistmgr.h>
// clang-format on

#include "platform/network_profile.hpp"

namespace tandrel::platform {
namespace {

template <typename T>
struct Released {
    T* p = nullptr;
    ~Released() {
        if (p != nullptr) p->Release();
    }
};

NetworkProfiles read_profiles() {
    Released<INetworkListManager> manager;
    if (FAILED(::CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL,
                                  IID_INetworkListManager, reinterpret_cast<void**>(&manager.p)))) {
        return NetworkProfiles::unknown;
    }
    Released<IEnumNetworks> networks;
    if (FAILED(manager.p->GetNetworks(NLM_ENUM_NETWORK_CONNECTED, &networks.p)) ||
        networks.p == nullptr) {
        return NetworkProfiles::unknown;
    }
    int connected = 0, public_ones = 0;
    while (true) {
        Released<INetwork> network;
        ULONG fetched = 0;
        if (networks.p->Next(1, &network.p, &fetched) != S_OK || fetched != 1) break;
        NLM_NETWORK_CATEGORY category = NLM_NETWORK_CATEGORY_PUBLIC;
        if (FAILED(network.p->GetCategory(&category))) return NetworkProfiles::unknown;
        ++connected;
        if (category == NLM_NETWORK_CATEGORY_PUBLIC) ++public_ones;
    }
    if (connected == 0) return NetworkProfiles::none;
    return public_ones == connected ? NetworkProfiles::only_public : NetworkProfiles::some_private;
}

}  // namespace

NetworkProfiles connected_network_profiles() {
    // The calling thread may have COM set up already, in either model; it is used as it is.
    const HRESULT initialised = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const NetworkProfiles profiles = read_profiles();
    if (SUCCEEDED(initialised)) ::CoUninitialize();
    return profiles;
}

}  // namespace tandrel::platform
