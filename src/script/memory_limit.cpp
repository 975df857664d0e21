#include "script/memory_limit.h"

#include "base/ansi.h"
#include "script/context.h"

namespace script {
namespace {

// The context whose run is in progress on this thread (the innermost one).
thread_local EVSContext* t_running_context = nullptr;

}  // namespace

void MemoryMeter::Release() {
  if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool MemoryMeter::Charge(size_t bytes) {
  const auto amount = static_cast<int64_t>(bytes);
  // Holders on other threads may charge and discharge at the same time: the
  // add comes first, so two growths that each fit alone cannot both pass.
  const int64_t total = m_held.fetch_add(amount, std::memory_order_relaxed) + amount;
  if (total <= m_limit.load(std::memory_order_relaxed)) return true;
  m_held.fetch_sub(amount, std::memory_order_relaxed);
  return false;
}

bool MemoryCharge::Adopt() {
  EVSContext* context = t_running_context;
  MemoryMeter* meter = context != nullptr ? context->GetMemoryMeter() : nullptr;
  if (meter == nullptr) return false;
  meter->AddReference();
  m_meter = meter;
  return true;
}

bool MemoryCharge::ResizeCounted(size_t bytes) {
  if (bytes > m_held) {
    if (!m_meter->Charge(bytes - m_held)) {
      if (m_held == 0) {
        m_meter->Release();
        m_meter = nullptr;
      }
      NoteMemoryShortage();
      return false;
    }
  } else {
    m_meter->Discharge(m_held - bytes);
  }
  m_held = bytes;
  if (m_held == 0) {
    m_meter->Release();
    m_meter = nullptr;
  }
  return true;
}

const char* OutOfMemoryText() { return base::AnsiLiteral(u8"メモリが不足しています。"); }

void NoteMemoryShortage() {
  if (EVSContext* context = t_running_context) context->NoteMemoryShortage();
}

RunningContextScope::RunningContextScope(EVSContext* context) : m_previous(t_running_context) {
  t_running_context = context;
}

RunningContextScope::~RunningContextScope() { t_running_context = m_previous; }

}  // namespace script
