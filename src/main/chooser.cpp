#include "main/chooser.hpp"

#include <csignal>
#include <vector>

#include "platform/os.hpp"
#include "platform/process.hpp"

namespace vhm {

namespace {

// More than any path a chooser prints; beyond it the output is not a path.
constexpr std::size_t MAX_CHOOSER_OUTPUT = 65536;

std::vector<std::string> zenity_args(ChooserKind kind) {
  if (kind == ChooserKind::Folder)
    return {"--file-selection", "--directory", std::string("--title=") + FOLDER_CHOOSER_TITLE};
  return {"--file-selection", std::string("--title=") + ZIP_CHOOSER_TITLE,
          "--file-filter=Zip file | *.zip *.ZIP"};
}

std::vector<std::string> kdialog_args(ChooserKind kind) {
  const std::string start = env_var("HOME").value_or(".");
  if (kind == ChooserKind::Folder)
    return {"--title", FOLDER_CHOOSER_TITLE, "--getexistingdirectory", start};
  return {"--title", ZIP_CHOOSER_TITLE, "--getopenfilename", start, "Zip file (*.zip *.ZIP)"};
}

// A chooser program (zenity or kdialog) that prints the picked path. Exit status 0 with a
// path is a pick; anything else (the player cancelled, or the chooser could not show
// itself) is nothing.
class ProgramChooser {
public:
  // The chooser the desktop has, started (one that does not start picks nothing); nothing
  // when the desktop has none.
  static std::optional<ProgramChooser> start(ChooserKind kind) {
    // On KDE its own chooser looks at home; elsewhere zenity comes first.
    const bool kde = env_var("XDG_CURRENT_DESKTOP").value_or("").find("KDE") != std::string::npos;
    const auto zenity = find_on_path("zenity");
    const auto kdialog = find_on_path("kdialog");
    if (kdialog && (kde || !zenity)) return start(*kdialog, kdialog_args(kind));
    if (zenity) return start(*zenity, zenity_args(kind));
    return std::nullopt;
  }

  ProgramChooser(ProgramChooser&&) noexcept = default;
  ProgramChooser& operator=(ProgramChooser&&) noexcept = default;
  ~ProgramChooser() {
    // A window that closes while the chooser is open takes the chooser with it; the
    // chooser is not waited for.
    if (child_.pid() > 0) ::kill(child_.pid(), SIGTERM);
  }

  std::optional<ChooserAnswer> poll() {
    if (child_.pid() <= 0) return ChooserCancelled{};
    const auto ended = child_.try_wait();
    if (!ended) return finish(ChooserCancelled{});
    // Read after asking, so that everything printed before the end is in.
    const auto read = read_available(output_pipe_, output_, MAX_CHOOSER_OUTPUT);
    if (!read || output_.size() > MAX_CHOOSER_OUTPUT) return finish(ChooserCancelled{});
    if (!*ended) return std::nullopt;
    child_ = Child();
    while (!output_.empty() && (output_.back() == '\n' || output_.back() == '\r'))
      output_.pop_back();
    if (**ended != 0 || output_.empty()) return finish(ChooserCancelled{});
    return finish(std::filesystem::path(output_));
  }

private:
  ProgramChooser() = default;

  static ProgramChooser start(const std::filesystem::path& program, std::vector<std::string> args) {
    ProgramChooser started;
    auto pipe = make_pipe();
    if (!pipe || !set_nonblocking(pipe->first)) return started;
    auto& [read_end, write_end] = *pipe;
    auto child = spawn_process({.program = program,
                                .args = std::move(args),
                                .in = Stdio::null(),
                                .out = Stdio::file(write_end.get())});
    if (!child) return started;
    started.child_ = std::move(*child);
    started.output_pipe_ = std::move(read_end);
    return started;
  }

  ChooserAnswer finish(ChooserAnswer answer) {
    if (child_.pid() > 0) ::kill(child_.pid(), SIGTERM);
    child_ = Child();
    output_pipe_.reset();
    return answer;
  }

  Child child_;
  UniqueFd output_pipe_;
  Bytes output_;
};

} // namespace

// The portal while it serves, then the chooser program.
struct ChooserSession::State {
  ChooserKind kind;
  std::optional<PortalRequest> portal;
  std::optional<ProgramChooser> program;
  std::optional<ChooserAnswer> answer;

  void start_program() {
    program = ProgramChooser::start(kind);
    if (!program) answer = ChooserFailed{NO_CHOOSER_TEXT};
  }
};

ChooserSession::ChooserSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChooserSession::ChooserSession(ChooserSession&&) noexcept = default;
ChooserSession& ChooserSession::operator=(ChooserSession&&) noexcept = default;
ChooserSession::~ChooserSession() = default;

ChooserSession ChooserSession::open(ChooserKind kind) {
  auto state = std::make_unique<State>(State{.kind = kind});
  if (auto request = PortalRequest::open(kind))
    state->portal = std::move(*request);
  else
    state->start_program();
  return ChooserSession(std::move(state));
}

std::optional<ChooserAnswer> ChooserSession::poll() {
  State& state = *state_;
  if (!state.answer && state.portal) {
    auto answer = state.portal->poll();
    if (answer) return state.answer = std::move(*answer);
    // The portal cannot serve: the chooser program takes over.
    state.portal.reset();
    state.start_program();
  }
  if (!state.answer && state.program) state.answer = state.program->poll();
  return state.answer;
}

} // namespace vhm
