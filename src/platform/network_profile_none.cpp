#include "platform/network_profile.hpp"

namespace tandrel::platform {

NetworkProfiles connected_network_profiles() {
    return NetworkProfiles::unknown;
}

}  // namespace tandrel::platform
