#include "agent/bridge/component_instance.h"

#include <unistd.h>

#include <mutex>

#include "agent/bridge/component_dispatch.h"
#include "agent/bridge/export_binding.h"
#include "agent/bridge/token_module_rules.h"

namespace agent {
namespace {

constexpr char kSetsDiagnosticSink[] = "SetDiagnosticSink";
constexpr char kSetsModuleCallSeconds[] = "SetModuleCallSeconds";
using DiagnosticSinkSetter = void (*)(void (*sink)(void* context, const char* line), void* context);

// The dynamic loader runs every load and unload, constructors and destructors included, under
// its own lock; this one is taken around ours as well, which costs nothing more and shows the
// ThreadSanitizer build the order that the loader's lock hides from it (a library loaded where
// an unloaded one lay).
std::mutex& loaderOrder() {
  static std::mutex order;
  return order;
}

}  // namespace

// Called from any of the component's threads: the line goes to the loop, which logs it.
struct ComponentInstance::LogSink {
  std::shared_ptr<LoopInbox> inbox;
  AgentLog* log;
  std::string label;

  static void write(void* context, const char* line) {
    if (!context || !line) return;
    try {
      const auto* self = static_cast<const LogSink*>(context);
      self->inbox->post([log = self->log, label = self->label, text = std::string(line)] {
        log->logInfo(label, std::string_view(text));
      });
    } catch (...) {  // a line that cannot be queued is lost; nothing may unwind into the component
    }
  }
};

ComponentInstance::ComponentInstance() = default;

ComponentInstance::~ComponentInstance() { unload(); }

LoadOutcome ComponentInstance::load(const LoadOrder& order) {
  copy_ = createPrivateCopy(order.source, order.copyPath);
  if (copy_.path.empty()) return LoadOutcome::CopyFailed;
  // The copy is what gets loaded, so the copy is what must match the allow-list: a listed
  // file replaced after its check is refused here.
  const auto copied = fingerprintLibrary(copy_.path, order.prefix, order.expected.size);
  if (!copied || copied->digest != order.expected.digest) {
    unload();
    return LoadOutcome::CopyChanged;
  }
  {
    const std::lock_guard lock(loaderOrder());
    library_ = platform::SharedLibrary::open(copy_.path);
  }
  if (!library_) {
    unload();
    return LoadOutcome::LoadFailed;
  }
  const std::span<const FunctionRow> table = functionTableFor(order.kind);
  entries_.clear();
  entries_.reserve(table.size());
  for (const FunctionRow& row : table) {
    entries_.push_back(bindExport(library_, row.name, argumentCount(row.shape)));
  }
  if (order.kind == ComponentKind::Pkcs11) {
    extras_ = {library_.symbol(kDescribesTokenInUse), library_.symbol(kAvoidsTokens)};
    if (const auto setDeadline =
            library_.function<void (*)(std::int32_t)>(kSetsModuleCallSeconds)) {
      setDeadline(order.moduleCallSeconds);
    }
  }
  if (const auto setSink = library_.function<DiagnosticSinkSetter>(kSetsDiagnosticSink);
      setSink && order.inbox && order.log) {
    sink_ = std::make_unique<LogSink>(LogSink{order.inbox, order.log, order.logLabel});
    setSink(LogSink::write, sink_.get());
  }
  return LoadOutcome::Loaded;
}

void* ComponentInstance::entry(std::size_t row) const {
  return row < entries_.size() ? entries_[row] : nullptr;
}

void* ComponentInstance::extraEntry(Extra extra) const {
  return extras_[static_cast<std::size_t>(extra)];
}

void ComponentInstance::unload() {
  entries_.clear();
  extras_ = {};
  if (library_) {
    const std::lock_guard lock(loaderOrder());
    library_.close();
  }
  sink_.reset();
  if (copy_.path.empty()) return;
  ::unlink(copy_.path.c_str());
  copy_ = {};
}

}  // namespace agent
