// The panel's door in-process: what reaches it without a session, the login,
// the cookie, the form token, the pages built in.
#include "panel/panel_door.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel/panel_texts.h"
#include "panel/password_hash.h"

namespace quelvar::panel {
namespace {

struct SilentConsole : OperatorConsole {
  void countModule() override {}
  void log(std::string entry) override { entries.push_back(std::move(entry)); }
  std::vector<std::string> entries;
};

class PanelDoorTest : public ::testing::Test {
 protected:
  PanelDoorTest() : log_(console_, [](std::string_view) { return std::string("INFO"); }) {}

  PanelDoor& Door(std::string passwordHash) {
    PanelSources sources;
    sources.console = &log_;
    sources.programFolder = "/nonexistent-program-folder";
    sources.credentials = [passwordHash] { return PanelCredentials{"operador", passwordHash}; };
    sources.readSettings = [] {
      return std::vector<SettingField>{{"Porta", "7780", Restarts::Listener},
                                       {"Replica1", "", Restarts::Replication},
                                       {"UsuarioPainel", "", Restarts::Nothing}};
    };
    sources.writeSettings = [this](const std::vector<std::pair<std::string, std::string>>& values) {
      written_ = values;
      return SettingsOutcome{true, "gravada"};
    };
    door_.emplace(std::move(sources), log_);
    return *door_;
  }

  service::HttpReply Call(std::string method, std::string target, std::string body = {},
                          service::HeaderList headers = {}, bool overTls = false) {
    service::HttpRequest request;
    request.method = method;
    request.requestType = method == "POST" ? service::RequestType::Post : service::RequestType::Get;
    const auto question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos) request.query = target.substr(question + 1);
    request.body = std::move(body);
    request.headers = std::move(headers);
    request.peerIp = "127.0.0.9";
    service::HttpReply reply;
    service::EntranceContext context{overTls, [this] { ++failedLogins_; },
                                     [this](std::string_view reason) { refusals_.emplace_back(reason); }};
    EXPECT_TRUE(door_->Takes(request.path));
    door_->Handle(request, reply, context);
    return reply;
  }

  static std::string Header(const service::HttpReply& reply, std::string_view name) {
    for (const auto& [key, value] : reply.extraHeaders) {
      if (key == name) return value;
    }
    return {};
  }

  // Logs in; the cookie header to send and the form token.
  std::pair<std::string, std::string> Login(bool overTls = false) {
    const auto reply = Call("POST", "/painel/api/entrar", "usuario=operador&senha=segredo%21", {}, overTls);
    EXPECT_EQ(reply.status, 200) << reply.body;
    const std::string cookie = Header(reply, "Set-Cookie");
    const auto tokenAt = reply.body.find("\"token\":\"") + 9;
    return {cookie.substr(0, cookie.find(';')), reply.body.substr(tokenAt, 64)};
  }

  SilentConsole console_;
  RecentLog log_;
  std::optional<PanelDoor> door_;
  int failedLogins_ = 0;
  std::vector<std::string> refusals_;  // the door's refusals for the listener's list
  std::vector<std::pair<std::string, std::string>> written_;
};

TEST_F(PanelDoorTest, TakesOnlyItsOwnPaths) {
  PanelDoor& door = Door("");
  for (const char* path : {"/painel", "/painel/", "/painel/api/estado", "/painel/painel.js"}) {
    EXPECT_TRUE(door.Takes(path)) << path;
  }
  for (const char* path : {"/", "/painelx", "/Painel/", "/x/painel/", "/DWServerEventsT03_CONF/GETEVENTS"}) {
    EXPECT_FALSE(door.Takes(path)) << path;
  }
}

TEST_F(PanelDoorTest, WithoutAPasswordOnlyTheHowToPageIsServed) {
  Door("");
  const auto page = Call("GET", "/painel/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("--hash-password"), std::string::npos);
  EXPECT_EQ(Call("POST", "/painel/api/entrar", "usuario=operador&senha=").status, 403);
  EXPECT_EQ(Call("GET", "/painel/api/estado").status, 403);
  EXPECT_EQ(failedLogins_, 0);
}

TEST_F(PanelDoorTest, PagesAndAssetsComeFromTheProgramOnly) {
  Door(HashPassword("segredo!", 1000));
  const auto index = Call("GET", "/painel/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.contentType, "text/html");
  EXPECT_NE(index.body.find("uPlot.iife.min.js"), std::string::npos);
  EXPECT_NE(Header(index, "Content-Security-Policy").find("default-src 'self'"), std::string::npos);
  for (const char* asset : {"/painel/painel.js", "/painel/painel.css", "/painel/uPlot.iife.min.js",
                            "/painel/uPlot.min.css"}) {
    const auto reply = Call("GET", asset);
    EXPECT_EQ(reply.status, 200) << asset;
    EXPECT_GT(reply.body.size(), 100u) << asset;
  }
  for (const char* missing : {"/painel/../Config1.ini", "/painel/x/../painel.js", "/painel/Config1.ini",
                              "/painel/QuelvarDB.db3", "/painel/%2e%2e/Config1.ini", "/painel/sem-senha.html"}) {
    EXPECT_EQ(Call("GET", missing).status, 404) << missing;
  }
  EXPECT_EQ(Call("GET", "/painel").status, 302);
}

TEST_F(PanelDoorTest, AWrongLoginIsRefusedAndSlowed) {
  Door(HashPassword("segredo!", 1000));
  const std::pair<const char*, const char*> cases[] = {
      {"usuario=operador&senha=errada", "wrong password"},
      {"usuario=varosa&senha=segredo%21", "another user"},
      {"usuario=operador", "no password"},
      {"", "nothing"},
  };
  int expected = 0;
  for (const auto& [body, what] : cases) {
    const auto reply = Call("POST", "/painel/api/entrar", body);
    EXPECT_EQ(reply.status, 401) << what;
    EXPECT_TRUE(Header(reply, "Set-Cookie").empty()) << what;
    EXPECT_EQ(failedLogins_, ++expected) << what;
  }
}

TEST_F(PanelDoorTest, TheSessionCookieIsHttpOnlyStrictAndSecureUnderTls) {
  Door(HashPassword("segredo!", 1000));
  const auto plain = Call("POST", "/painel/api/entrar", "usuario=operador&senha=segredo%21");
  const std::string cookie = Header(plain, "Set-Cookie");
  EXPECT_EQ(cookie.rfind("painel_sessao=", 0), 0u) << cookie;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_NE(cookie.find("Path=/painel/"), std::string::npos);
  EXPECT_EQ(cookie.find("Secure"), std::string::npos);
  const auto tls = Call("POST", "/painel/api/entrar", "usuario=operador&senha=segredo%21", {}, true);
  EXPECT_NE(Header(tls, "Set-Cookie").find("; Secure"), std::string::npos);
}

TEST_F(PanelDoorTest, TheDesktopClientsCredentialsOpenNothing) {
  Door(HashPassword("segredo!", 1000));
  const auto reply = Call("GET", "/painel/api/estado", {}, {{"Authorization", "Basic dmFyb3NhOnF1aWJldDQ2OTM="}});
  EXPECT_EQ(reply.status, 401);
  EXPECT_TRUE(Header(reply, "WWW-Authenticate").empty());
}

TEST_F(PanelDoorTest, EveryActionNeedsTheSessionsFormToken) {
  Door(HashPassword("segredo!", 1000));
  const auto [cookie, token] = Login();
  const auto other = Login();
  struct Case {
    service::HeaderList headers;
    int status;
  };
  const Case cases[] = {
      {{{"Cookie", cookie}}, 403},
      {{{"Cookie", cookie}, {"X-Token-Painel", "x"}}, 403},
      {{{"Cookie", cookie}, {"X-Token-Painel", other.second}}, 403},
      {{{"X-Token-Painel", token}}, 401},
      {{{"Cookie", cookie}, {"X-Token-Painel", token}}, 200},
  };
  for (const Case& c : cases) {
    written_.clear();
    const auto reply = Call("POST", "/painel/api/configuracao", "Porta=7781", c.headers);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(written_.empty(), c.status != 200);
    EXPECT_EQ(refusals_, c.status == 403 ? std::vector<std::string>{std::string(kFormTokenRefusal)}
                                         : std::vector<std::string>{});
    refusals_.clear();
  }
  EXPECT_EQ(written_, (std::vector<std::pair<std::string, std::string>>{{"Porta", "7781"}}));
  // A read needs the session but no token.
  const auto settings = Call("GET", "/painel/api/configuracao", {}, {{"Cookie", cookie}});
  EXPECT_EQ(settings.status, 200);
  // What a change of each restarts, for the page to say so before writing.
  EXPECT_NE(settings.body.find(R"x("chave":"Porta","valor":"7780","reinicia":"o servidor (as conexões abertas são encerradas)")x"),
            std::string::npos) << settings.body;
  EXPECT_NE(settings.body.find(R"("chave":"Replica1","valor":"","reinicia":"a replicação")"), std::string::npos);
  EXPECT_NE(settings.body.find(R"("chave":"UsuarioPainel","valor":"","reinicia":"")"), std::string::npos);
}

TEST_F(PanelDoorTest, LogoutEndsTheSessionAndActionsAreLoggedWithTheOperator) {
  Door(HashPassword("segredo!", 1000));
  const auto [cookie, token] = Login();
  EXPECT_EQ(Call("POST", "/painel/api/sair", {}, {{"Cookie", cookie}, {"X-Token-Painel", token}}).status, 200);
  EXPECT_EQ(Call("GET", "/painel/api/estado", {}, {{"Cookie", cookie}}).status, 401);
  bool logged = false;
  for (const std::string& entry : console_.entries) {
    logged = logged || entry == "Painel: operador (127.0.0.9): saiu";
  }
  EXPECT_TRUE(logged);
}

TEST_F(PanelDoorTest, BackupNamesStayPlainDatabaseFileNames) {
  Door(HashPassword("segredo!", 1000));
  const auto [cookie, token] = Login();
  const service::HeaderList headers = {{"Cookie", cookie}, {"X-Token-Painel", token}};
  for (const char* name : {"", "a.txt", "../a.db3", "x/a.db3", "..", "a.db3%00.txt", "/etc/a.db3"}) {
    const std::string field = std::string("nome=") + name;
    EXPECT_EQ(Call("POST", "/painel/api/backups/gerar", field, headers).status, 400) << name;
    EXPECT_EQ(Call("POST", "/painel/api/backups/restaurar", field + "&confirmacao=" + name, headers).status, 400)
        << name;
    EXPECT_EQ(Call("GET", "/painel/api/backups/baixar?" + field, {}, headers).status, 404) << name;
  }
}

}  // namespace
}  // namespace quelvar::panel
