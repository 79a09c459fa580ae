#pragma once
// The web views' part of the tests' simulated services (see
// network/simulated_services.h): their traffic to mapped host names goes
// through the in-process host-map proxy, and the certificates the mapped
// fixtures present are trusted for their names once they verify against the
// test CA.
#include <webkit2/webkit2.h>

#include <memory>

#include "network/host_map_proxy.h"

namespace qirvo {

// Sets the web views' proxy to a host-map proxy (returned; it must live as
// long as the web views) and trusts the fixtures' certificates. Runs before
// any web view exists. Null when the simulated services map no host.
std::unique_ptr<HostMapProxy> apply_simulated_services_to_webviews(const SimulatedServices& services,
                                                                   WebKitWebContext* context,
                                                                   WebKitWebsiteDataManager* data_manager);

}  // namespace qirvo
