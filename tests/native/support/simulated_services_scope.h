#pragma once
// The tests' simulated services for the duration of one test: installed from
// the same JSON document the program reads from QIRVO_TEST_SERVICES (host
// map, loopback list, CA file, values), removed again at the end.
#include "core/json.h"
#include "network/simulated_services.h"

namespace qirvo::test {

class ScopedSimulatedServices {
 public:
  explicit ScopedSimulatedServices(const Json& document) {
    install_simulated_services(std::make_shared<SimulatedServices>(parse_simulated_services(document.dump())));
  }
  ~ScopedSimulatedServices() { install_simulated_services(nullptr); }
  ScopedSimulatedServices(const ScopedSimulatedServices&) = delete;
  ScopedSimulatedServices& operator=(const ScopedSimulatedServices&) = delete;
};

}  // namespace qirvo::test
