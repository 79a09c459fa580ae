#include "simulated_services_web.h"

#include <gio/gio.h>

#include <set>
#include <string>

#include "core/dev_log.h"

// WebKitGTK 2.50 gives an application no way to place its own host resolver
// or CA store into the network process: its TLS database is the system's.
// What it does offer is used:
// - the website data manager's proxy settings, pointed at the web views'
//   proxy, which connects mapped names to their loopback fixtures; SOCKS5
//   passes the host name on unresolved, so the page's URL, Host header and
//   TLS server name stay the real ones;
// - webkit_web_context_allow_tls_certificate_for_host, given for a mapped
//   name only the certificate its fixture presents, and only after that
//   certificate verified for that name against the test CA here. A
//   certificate from any other issuer stays refused. The fixtures therefore
//   listen before the program starts (their ports are in the file anyway).
namespace qirvo {
namespace {

constexpr guint kProbeTimeoutSeconds = 5;

// Connects to the fixture behind `route` and completes a TLS handshake that
// verifies its certificate for the route's name against `ca`. The verified
// certificate, or null (not TLS, or not issued by the test CA for the name).
GTlsCertificate* verified_certificate(const SimulatedServices::HostRoute& route, GTlsDatabase* ca,
                                      std::string& error_text) {
  GError* error = nullptr;
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, kProbeTimeoutSeconds);
  GSocketConnection* connection =
      g_socket_client_connect_to_host(client, "127.0.0.1", static_cast<guint16>(route.target_port), nullptr, &error);
  GTlsCertificate* certificate = nullptr;
  if (connection) {
    GSocketConnectable* identity =
        g_network_address_new(route.host.c_str(), static_cast<guint16>(route.port.value_or(443)));
    GIOStream* tls = g_tls_client_connection_new(G_IO_STREAM(connection), identity, &error);
    if (tls) {
      g_tls_connection_set_database(G_TLS_CONNECTION(tls), ca);
      if (g_tls_connection_handshake(G_TLS_CONNECTION(tls), nullptr, &error)) {
        certificate = g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(tls));
        if (certificate) g_object_ref(certificate);
      }
      g_io_stream_close(tls, nullptr, nullptr);
      g_object_unref(tls);
    }
    g_object_unref(identity);
    g_object_unref(connection);
  }
  if (error) error_text = error->message;
  g_clear_error(&error);
  g_object_unref(client);
  return certificate;
}

}  // namespace

void trust_simulated_services(const SimulatedServices& services, WebKitWebContext* context) {
  if (services.ca_file.empty()) return;
  GError* error = nullptr;
  GTlsDatabase* ca = g_tls_file_database_new(services.ca_file.c_str(), &error);
  if (!ca) {
    dev_warn("[test-services]", std::string("the test CA cannot be loaded: ") + (error ? error->message : "?"));
    g_clear_error(&error);
    return;
  }
  std::set<std::string> trusted;
  for (const auto& route : services.hosts) {
    if (trusted.count(route.host)) continue;
    std::string why;
    if (GTlsCertificate* certificate = verified_certificate(route, ca, why)) {
      webkit_web_context_allow_tls_certificate_for_host(context, certificate, route.host.c_str());
      g_object_unref(certificate);
      trusted.insert(route.host);
    } else {
      dev_info("[test-services]", "no certificate of the test CA for " + route.host + ": " + why);
    }
  }
  g_object_unref(ca);
}

}  // namespace qirvo
