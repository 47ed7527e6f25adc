#include "mcp/McpTrial.h"

#include "core/HttpClient.h"

namespace kestrill {

TMcpTrial TryMcpServer(const TMcpServerConfig& AServer, const std::string& ALogFile,
                       std::chrono::milliseconds ALimit, std::stop_token AStop) {
  THttpCancelScope Cancel(AStop);  // an HTTP server's requests end with the stop too
  const auto Deadline = TMcpClock::now() + ALimit;
  TMcpClient Client(AServer.IsHttp() ? OpenHttpChannel(AServer)
                                     : StartStdioChannel(AServer, ALogFile));
  TMcpTrial Out;
  try {
    Client.Initialize(Deadline, AStop);
    Out.Tools = Client.ListTools(Deadline, AStop);
  } catch (const EMcpCancelled&) {
    throw;
  } catch (const EMcpError& E) {
    if (AStop.stop_requested()) throw EMcpCancelled(E.what());
    throw EMcpError(E.what() + Client.Channel().FailureDetail());
  }
  Out.ServerName = Client.ServerName();
  Out.ProtocolVersion = Client.ProtocolVersion();
  return Out;  // the client's channel ends the server as it goes
}

}  // namespace kestrill
