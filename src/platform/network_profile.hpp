// Which kind of network this computer is on, as the system's firewall sees it: Windows applies
// the rules of a "Public" network, where the firewall lets no phone in unless the user allowed
// that, to every network it has not been told is private.
#pragma once

namespace tandrel::platform {

enum class NetworkProfiles {
    unknown,       // not known here (not Windows, or the network list could not be read)
    none,          // no connected network
    some_private,  // at least one connected network is private or a domain's
    only_public,   // every connected network is public
};

NetworkProfiles connected_network_profiles();

}  // namespace tandrel::platform
