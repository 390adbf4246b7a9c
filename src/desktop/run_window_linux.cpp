// The window host's run on GTK: folders and the single-instance lock, the window and its web
// view, the portable handlers wired to GTK's signals, and the main loop.
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/gtk_window_linux.h"
#include "desktop/instance_linux.h"
#include "desktop/messages.h"
#include "desktop/run_window.h"
#include "desktop/start_scripts.h"
#include "desktop/startup_linux.h"
#include "desktop/tray_menu.h"
#include "desktop/window_actions.h"
#include "desktop/window_check.h"
#include "desktop/window_events.h"
#include "desktop/window_file.h"
#include "settings/settings_path.h"

namespace monitor {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view checkFolderFailed = "Не удалось создать папку проверки";
constexpr std::string_view settingsFolderFailed = "Не удалось создать папку настроек";
constexpr std::string_view windowFailed = "Не удалось создать окно MONITOR";
constexpr std::string_view viewFailed =
    "Не удалось запустить окно MONITOR. Проверь Microsoft Edge WebView2 Runtime.";
constexpr std::string_view viewLate =
    "Не удалось запустить WebView2. Проверь установку Microsoft Edge WebView2 Runtime.";
constexpr auto saveDelay = std::chrono::milliseconds(450);
// How long a second copy keeps trying while the first may still be opening its socket.
constexpr auto showPatience = std::chrono::milliseconds(500);

// This process's children that have not ended (zombies count as ended).
std::vector<pid_t> runningChildren() {
  std::vector<pid_t> running;
  std::error_code ec;
  for (auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid = 0; children >> pid;) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      auto end = line.rfind(')');
      if (end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z')
        running.push_back(pid);
    }
  }
  return running;
}

// The check folder, removed with everything in it when the run ends. The web engine's helper
// processes live as long as this process and write their data folder on the way out, which would
// bring the folder back: they are ended first (bounded), as the check is over anyway.
struct checkFolder {
  fs::path path;
  ~checkFolder() {
    if (path.empty()) return;
    for (pid_t pid : runningChildren()) ::kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!runningChildren().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

std::optional<fs::path> makeCheckFolder() {
  std::error_code ec;
  auto base = fs::temp_directory_path(ec);
  if (ec) return std::nullopt;
  std::string pattern = (base / "MONITOR-WindowTest-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return std::nullopt;
  return fs::path(pattern);
}

bool makeSettingsFolder(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec || !fs::is_directory(root)) return false;
  chmod(root.c_str(), 0700);
  return true;
}

// Everything one run owns, touched only on the main thread.
class session {
 public:
  session(const hostLinks& links, hostDeadlines deadlines, std::string url, bool check,
          bool panelCheck)
      : links_(links), deadlines_(deadlines), url_(std::move(url)), store_(autostartFolder()) {
    d_.check = check;
    d_.panelCheck = panelCheck;
  }

  ~session() {
    if (saveTimer_) g_source_remove(saveTimer_);
    if (startTimer_) g_source_remove(startTimer_);
    if (closer_) closer_->window = nullptr;
    window_.reset();
  }

  int run(contextPtr ctx);

 private:
  // Reaches the window from the context watcher's thread only through the main context.
  struct closeRequest {
    gtkWindow* window = nullptr;
  };

  int prepareFolder();
  void createWindow();
  void createView();
  void fail(std::string_view text, const std::string& detail);
  void restartSaveTimer();
  void refreshIndicatorMenu();
  void watchContext(const contextPtr& ctx);
  void printCheckResult();

  const hostLinks& links_;
  hostDeadlines deadlines_;
  std::string url_;
  desktop d_;
  autostartStore store_;
  checkFolder checkFolder_;
  std::unique_ptr<instanceLock> lock_;
  std::unique_ptr<gtkWindow> window_;
  std::unique_ptr<hostScope> scope_;
  std::shared_ptr<closeRequest> closer_;
  context::hook watcher_;
  std::size_t monitorCount_ = 0;
  guint saveTimer_ = 0;
  guint startTimer_ = 0;
  int failed_ = -1;  // the exit status of a failure that ended the run
};

int session::prepareFolder() {
  if (d_.check) {
    auto folder = makeCheckFolder();
    if (!folder) {
      showStartupError(checkFolderFailed, true);
      return exitCheckFailed;
    }
    checkFolder_.path = d_.root = *folder;
    return -1;
  }
  d_.root = settingsRoot().value_or(fs::path("KESTO") / "Monitor");
  if (!makeSettingsFolder(d_.root)) {
    showStartupError(settingsFolderFailed, false);
    return 0;
  }
  // The self-tests take no lock, so a check can run beside a normal copy.
  lock_ = std::make_unique<instanceLock>(d_.root);
  if (!lock_->owner()) {
    askToShow(d_.root, showPatience);
    return 0;
  }
  return -1;
}

void session::createWindow() {
  fs::path icon = d_.root / "monitor-icon.png";
  writeIcon(icon, 64);
  windowEvents e;
  e.message = [this](windowMessage m, int argument) {
    onWindowMessage(*scope_, m, argument);
    refreshIndicatorMenu();
  };
  e.close = [this] { onClose(*scope_); };
  e.minimize = [this] {
    bool hidden = onMinimize(*scope_);
    refreshIndicatorMenu();
    return hidden;
  };
  e.moved = [this] {
    if (d_.ready && !d_.closing && wantsSaveTimer(d_)) restartSaveTimer();
  };
  e.displayChange = [this] {
    onDisplayChange(*scope_);
    refreshIndicatorMenu();
  };
  // GTK keeps the window's logical size across scale changes; the stored geometry follows.
  e.scaleChange = e.moved;
  e.trayActivate = [this] {
    restore(*scope_);
    refreshIndicatorMenu();
  };
  e.trayMenu = [this] { menu(*scope_); };
  e.trayHostBack = [this] {
    onTrayHostBack(*scope_);
    refreshIndicatorMenu();
  };
  e.trayHostLost = [this] {
    // With the tray gone a hidden window could never be shown again.
    d_.tray = false;
    if (d_.hidden) restore(*scope_);
  };
  e.destroyed = [] { gtk_main_quit(); };
  window_ = std::make_unique<gtkWindow>(d_.check, icon, std::move(e));
  scope_ = std::make_unique<hostScope>(
      hostScope{d_, *window_, links_, store_, startupCommand(executablePath()), url_});
}

void session::createView() {
  webViewSetup setup;
  setup.dataFolder = d_.root / "WebView2";
  setup.pageURL = url_;
  setup.handlerName = std::string(messageHandlerName);
  setup.startScripts = startScripts(d_, links_.homeSource ? links_.homeSource() : std::string(),
                                    links_.flowPC && links_.flowPC());
  setup.onMessage = [this](std::string_view message) {
    onPageMessage(*scope_, std::string_view(url_), message);
    refreshIndicatorMenu();
  };
  setup.onError = [this](const std::string& what) { fail(viewFailed, what); };
  window_->attach(std::make_unique<webView>(std::move(setup)));
}

void session::fail(std::string_view text, const std::string& detail) {
  if (failed_ >= 0) return;
  failed_ = exitViewFailed;
  if (d_.check && !detail.empty()) std::fprintf(stderr, "%s\n", detail.c_str());
  showStartupError(text, d_.check);
  gtk_main_quit();
}

void session::restartSaveTimer() {
  if (saveTimer_) g_source_remove(saveTimer_);
  saveTimer_ = g_timeout_add(
      static_cast<guint>(saveDelay.count()),
      [](gpointer self) -> gboolean {
        auto* s = static_cast<session*>(self);
        s->saveTimer_ = 0;
        save(*s->scope_);
        return G_SOURCE_REMOVE;
      },
      this);
}

void session::refreshIndicatorMenu() {
  if (!window_ || !window_->alive() || window_->trayType() != trayKind::indicator) return;
  window_->setIndicatorMenu(currentTrayMenu(*scope_), [this](int id) {
    menuChoice(*scope_, id);
    refreshIndicatorMenu();
  });
}

void session::watchContext(const contextPtr& ctx) {
  closer_ = std::make_shared<closeRequest>(closeRequest{window_.get()});
  std::weak_ptr<closeRequest> weak = closer_;
  watcher_ = ctx->onCancel([weak] {
    // Runs on whichever thread cancelled; the close itself happens on the main thread, through
    // the same path as the window's close box.
    auto request = weak.lock();
    if (!request) return;
    auto* held = new std::shared_ptr<closeRequest>(std::move(request));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* r = static_cast<std::shared_ptr<closeRequest>*>(data);
          if ((*r)->window) (*r)->window->post(windowMessage::close, 0);
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::shared_ptr<closeRequest>*>(data); });
  });
}

void session::printCheckResult() {
  std::string usage = links_.usageJSON ? links_.usageJSON() : std::string();
  if (!usage.empty()) std::printf("Usage %s\n", usage.c_str());
  std::printf("Windows WebView2 verified=%s monitors=%zu\n", d_.verified ? "true" : "false",
              monitorCount_);
  std::fflush(stdout);
  if (!d_.verified) std::fprintf(stderr, "Window check failed\n");
}

int session::run(contextPtr ctx) {
  if (int status = prepareFolder(); status >= 0) return status;
  read(d_);
  if (!d_.check) applyStoredValues(d_, links_);
  if (!gtk_init_check(nullptr, nullptr)) {
    showStartupError(windowFailed, true);
    return d_.check ? exitCheckFailed : 0;
  }
  createWindow();
  auto list = screens(*window_);
  monitorCount_ = list.size();
  window_->position(startRect(list, d_.pos, d_.panelCheck));

  auto deadline = d_.panelCheck ? deadlines_.panelCheck : deadlines_.start;
  startTimer_ = g_timeout_add(
      static_cast<guint>(deadline.count()),
      [](gpointer self) -> gboolean {
        auto* s = static_cast<session*>(self);
        s->startTimer_ = 0;
        if (!s->d_.ready) {
          s->fail(viewLate, "");
        } else if (s->d_.check) {
          s->window_->post(windowMessage::close, 0);  // the check's deadline
        }
        return G_SOURCE_REMOVE;
      },
      this);
  createView();
  if (d_.closing) return 0;
  // Outside the checks the timer only bounds the view's creation; in them it bounds the run.
  if (!d_.check && startTimer_) {
    g_source_remove(startTimer_);
    startTimer_ = 0;
  }
  d_.ready = true;
  if (!d_.check) showAtStart(*scope_);
  window_->fitView();
  window_->setViewVisible(true);
  if (links_.startUsage) links_.startUsage(d_.check);
  window_->view()->navigate();
  if (!d_.check) {
    window_->focusView();
    lock_->listen([this] {
      if (window_ && window_->alive()) window_->post(windowMessage::show, 0);
    });
  }
  watchContext(ctx);
  refreshIndicatorMenu();
  gtk_main();
  watcher_.reset();

  if (failed_ >= 0) return failed_;
  if (!d_.check) return 0;
  if (links_.stopUsage) links_.stopUsage();
  printCheckResult();
  return d_.verified ? 0 : exitCheckFailed;
}

}  // namespace

int desktopHost::run(contextPtr ctx, const std::string& url, bool check, bool panelCheck) {
  session s(links_, deadlines_, url, check, panelCheck);
  return s.run(std::move(ctx));
}

}  // namespace monitor
