#pragma once
// The routes of the server: auth, procedures, static files and a health check. It owns the
// services and checks the public client key before anything reaches them.
#include "server/auth_service.h"
#include "server/rpc_service.h"
#include "server/static_files.h"
#include "server/storage_service.h"

#include <memory>

namespace vd::server {

class ServerApp {
 public:
  ServerApp(Database& db, const ServerConfig& config, const Clock& clock);
  // Reads the procedure catalog, opens the object store and publishes the storage defaults.
  Result<void> load();
  HttpResponse handle(const HttpRequest& request);

 private:
  bool hasClientKey(const HttpRequest& request) const;
  HttpResponse rpc(const HttpRequest& request, const std::string& name);

  const ServerConfig& config_;
  JwtSigner jwt_;
  AuthService auth_;
  RpcService rpc_;
  StaticFiles static_;
  const Clock& clock_;
  Database& db_;
  std::unique_ptr<StorageService> storage_;
};

}  // namespace vd::server
