#include "agent/bridge/component_instance.h"

#include <unistd.h>

#include <mutex>

#include "agent/bridge/component_dispatch.h"
#include "agent/bridge/export_binding.h"
#include "agent/bridge/token_module_rules.h"
#include "platform/regular_file.h"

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
  LibraryDigests& digests = order.digests ? *order.digests : LibraryDigests::shared();
  const platform::RegularFile source = platform::openRegularFile(order.source);
  const auto before = source.fd ? digests.observe(source.fd.get()) : std::nullopt;
  if (!before) return LoadOutcome::CopyFailed;
  if (before->state.size != order.expected.size) return LoadOutcome::CopyChanged;
  // Looked up before the copy starts, so the digest found was computed from bytes read before.
  std::optional<CatalogDigest> digest = digests.find(*before, order.prefix);
  copy_ = createPrivateCopy(source.fd.get(), order.copyPath);
  if (copy_.path.empty()) return LoadOutcome::CopyFailed;
  // The copy is what gets loaded, so the copy is what must match the allow-list: a listed file
  // replaced or rewritten after its check is another state, whose digest is that of the copy.
  // One that changed while it was copied may have given a mix of its bytes, and is refused.
  const auto after = digests.observe(source.fd.get());
  if (!after || after->state != before->state) {
    unload();
    return LoadOutcome::CopyChanged;
  }
  if (!digest) {
    // The copy is this account's own file, created here and locked: its bytes are those read
    // from the file in the state observed.
    if (const auto copied =
            fingerprintOpenFile(copy_.lock.get(), order.prefix, order.expected.size)) {
      digest = copied->digest;
      digests.remember(*before, order.prefix, *digest);
    }
  }
  if (!digest || *digest != order.expected.digest) {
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
  table_ = functionTableFor(order.kind);
  entries_.assign(table_.size(), {});
  for (std::size_t row = 0; row < table_.size(); ++row) {
    if (table_[row].site == CallSite::Getter) entry(row);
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
  if (row >= entries_.size()) return nullptr;
  Entry& bound = entries_[row];
  if (!bound.bound) {
    bound.address = bindExport(library_, table_[row].name, argumentCount(table_[row].shape));
    bound.bound = true;
  }
  return bound.address;
}

void* ComponentInstance::extraEntry(Extra extra) const {
  return extras_[static_cast<std::size_t>(extra)];
}

void ComponentInstance::unload() {
  entries_.clear();
  table_ = {};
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
