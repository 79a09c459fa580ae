#pragma once
// The web views' part of the tests' simulated services (see
// network/simulated_services.h): the web views' proxy (network/web_view_proxy.h)
// sends mapped host names to their fixtures, and the certificates the mapped
// fixtures present are trusted for their names once they verify against the
// test CA.
#include <webkit2/webkit2.h>

#include "network/simulated_services.h"

namespace qirvo {

// Trusts the fixtures' certificates. Runs before any web view exists.
void trust_simulated_services(const SimulatedServices& services, WebKitWebContext* context);

}  // namespace qirvo
