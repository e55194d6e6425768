// The identification core: three read-only words (identifier, version, identification number).
#include "ident_model.h"

#include <atomic>
#include <mutex>

#include "board.h"
#include "fpga_trace.h"

namespace {
enum : uint32_t { R_ID = 0x0, R_VERSION = 0x4, R_NUMBER = 0x8 };

class IdentModel : public BoardModel {
public:
  std::atomic<uint32_t> id{IDENT_MODEL_ID}, version{IDENT_MODEL_VERSION}, number{IDENT_MODEL_NUMBER};

  uint32_t read(uint32_t off) override {
    uint32_t v = 0;
    switch (off) {
      case R_ID: v = id; break;
      case R_VERSION: v = version; break;
      case R_NUMBER: v = number; break;
      default: fpga_fault_record(FpgaCore::Ident, false, off); return 0;
    }
    fpga_trace_record(FpgaCore::Ident, false, off, v);
    return v;
  }
  // Every register of the core is read-only.
  void write(uint32_t off, uint32_t) override { fpga_fault_record(FpgaCore::Ident, true, off); }
};

// Never destroyed: the tick thread and tasks may still reach the model while the process's statics go away.
IdentModel& g_model = *new IdentModel;
std::once_flag g_once;
int g_rc = 0;
}  // namespace

int ident_model_attach() {
  std::call_once(g_once, [] { g_rc = board_attach(IDENT_MODEL_BASE, IDENT_MODEL_SIZE, &g_model); });
  return g_rc;
}

void ident_model_set_id(uint32_t id) { g_model.id = id; }
void ident_model_set_version(uint32_t version) { g_model.version = version; }
void ident_model_set_number(uint32_t number) { g_model.number = number; }

void ident_model_reset() {
  g_model.id = IDENT_MODEL_ID;
  g_model.version = IDENT_MODEL_VERSION;
  g_model.number = IDENT_MODEL_NUMBER;
}
