// The trace runner of the lap and fuel model: parsing, the input and output tables, the stepping.
#include "lap_trace_core.h"

#include <cstdlib>
#include <sstream>

#include "application_vkt.h"
#include "lap_model_ops.h"
#include "seram_layout.h"

namespace {

// Values the scripted neighbours of the model answer with.
struct scripted_t {
  // All are doubles, so apply stores a trace value unchanged and each callback in TRACE_OPS
  // narrows it to the type the model expects.
  double trigger, gps, gpsseg, outincr, speed, reset, fuel, fuellap;
};
scripted_t g_in;
// The time lap_trace_advance was last given; it stamps the recorded lap-trigger calls.
uint32_t g_ms = 0;
// The caller's list, not owned; while it is null the lap-trigger calls are dropped.
std::vector<lap_trace_event_t>* g_events = nullptr;

enum kind_t { K_FLOAT, K_U8, K_SCRIPT };
struct input_t {
  std::string name;
  kind_t kind;
  // Has to point at an object of the type that kind names, since apply casts by kind alone: float,
  // uint8_t or double.
  void* target;
};

// The position of an entry is its identity: parsed cells and presets store the index, not the
// name.
std::vector<input_t> make_inputs() {
  std::vector<input_t> t;
  auto f = [&](const char* n, float* p) { t.push_back({n, K_FLOAT, p}); };
  auto b = [&](const char* n, uint8_t* p) { t.push_back({n, K_U8, p}); };
  auto s = [&](const char* n, double* p) { t.push_back({n, K_SCRIPT, p}); };
  f("TRACK_LEN", &TRACK_LEN); f("CND_SPEED_MIN", &CND_SPEED_MIN); f("CND_DIST_MIN", &CND_DIST_MIN);
  f("CND_DIST_MAX", &CND_DIST_MAX); f("MAIN_TRIG_TIME_MIN", &MAIN_TRIG_TIME_MIN);
  f("IM_TRIG_TIME_MIN", &IM_TRIG_TIME_MIN); f("MAIN_RETRIG_LOCK", &MAIN_RETRIG_LOCK);
  f("IM_RETRIG_LOCK", &IM_RETRIG_LOCK); f("LAPTIMEPRED", &LAPTIMEPRED); f("LAPTIBEST_PL", &LAPTIBEST_PL);
  f("LAPTIBEST_SET", &LAPTIBEST_SET); f("CNTDOWNTIME_SET", &CNTDOWNTIME_SET);
  f("CNTDOWNTIME_INIT", &CNTDOWNTIME_INIT); f("LAP_CTR_INIT", &LAP_CTR_INIT); f("OUT_CTR_INIT", &OUT_CTR_INIT);
  f("DISTLAP_INIT", &DISTLAP_INIT); f("LAP_CTR_SET", &LAP_CTR_SET); f("OUT_CTR_SET", &OUT_CTR_SET);
  f("ADAPTION_FACTOR", &ADAPTION_FACTOR); f("CORRECTION_FACTOR", &CORRECTION_FACTOR);
  f("TANK_CAPACITY", &TANK_CAPACITY); f("TARGET_LAP_CONS", &TARGET_LAP_CONS); f("FUELCONS_INIT", &FUELCONS_INIT);
  f("FUELTOTAL_INIT", &FUELTOTAL_INIT);
  // One entry per segment, so a trace names a single element by its exact text, such as LAPSEG[0].
  for (int i = 0; i < LAP_SEGMENTS; i++) {
    t.push_back({"LAPSEG[" + std::to_string(i) + "]", K_FLOAT, &LAPSEG[i]});
    t.push_back({"LAPSEGPRED[" + std::to_string(i) + "]", K_FLOAT, &LAPSEGPRED[i]});
  }
  b("TRIG_CFG", &TRIG_CFG); b("SIG_ACT_LVL", &SIG_ACT_LVL); b("SEGTIME_MODE", &SEGTIME_MODE);
  b("CNTDOWNTIME_MODE", &CNTDOWNTIME_MODE); b("MACRO_LAP_SET", &MACRO_LAP_SET); b("MACRO_OUT_SET", &MACRO_OUT_SET);
  b("MACRO_LAPDIST_SET", &MACRO_LAPDIST_SET); b("MACRO_LAPTRG_SET", &MACRO_LAPTRG_SET);
  b("MACRO_LAPTIBEST_SET", &MACRO_LAPTIBEST_SET); b("MACRO_SEGTIME_SET", &MACRO_SEGTIME_SET);
  b("FC_SIG_ACT_LVL", &FC_SIG_ACT_LVL); b("LAP_REMAINING_MODE", &LAP_REMAINING_MODE);
  b("FUEL_INPUT_MODE", &FUEL_INPUT_MODE); b("MACRO_FUELTOTAL_SET", &MACRO_FUELTOTAL_SET);
  b("MACRO_FUELCONS_SET", &MACRO_FUELCONS_SET);
  s("trigger", &g_in.trigger); s("gps", &g_in.gps); s("gpsseg", &g_in.gpsseg); s("outincr", &g_in.outincr);
  s("speed", &g_in.speed); s("reset", &g_in.reset); s("fuel", &g_in.fuel); s("fuellap", &g_in.fuellap);
  return t;
}
// Built once on first use and not changed afterwards, so an index found while parsing still fits
// when the trace runs.
const std::vector<input_t>& inputs() {
  static const std::vector<input_t> t = make_inputs();
  return t;
}
int find_input(const std::string& name) {
  const std::vector<input_t>& t = inputs();
  for (size_t i = 0; i < t.size(); i++)
    if (t[i].name == name) return static_cast<int>(i);
  return -1;
}
// The cell must carry an index from find_input; it is not checked here. For a K_U8 input the
// fraction is dropped, so 2.9 is stored as 2.
void apply(const lap_trace_t::cell_t& c) {
  const input_t& in = inputs()[static_cast<size_t>(c.input)];
  switch (in.kind) {
    case K_FLOAT: *static_cast<float*>(in.target) = static_cast<float>(c.value); break;
    case K_U8: *static_cast<uint8_t*>(in.target) = static_cast<uint8_t>(c.value); break;
    case K_SCRIPT: *static_cast<double*>(in.target) = c.value; break;
  }
}

// The whole text must be a number: "1.5" passes, "1.5x" does not. The value is written even on
// failure, so callers have to look at the result first.
bool number(const std::string& s, double* v) {
  char* end = nullptr;
  *v = std::strtod(s.c_str(), &end);
  // With an empty text strtod stops at the terminator too, which would otherwise pass as a valid
  // 0.
  return !s.empty() && end && *end == 0;
}

std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string cell;
  while (std::getline(ss, cell, sep)) out.push_back(cell);
  // getline gives no cell after a final separator. "5,1," yields "5" and "1" there, and this adds
  // the empty third cell, so the count matches the columns.
  if (!line.empty() && line.back() == sep) out.emplace_back();
  return out;
}

// Removing the carriage return too lets files with CRLF line ends parse. A text of nothing but
// blanks becomes empty.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The entries are matched to the members of lap_model_ops_t by position, so their order must
// follow that struct.
const lap_model_ops_t TRACE_OPS = {
    [] { return static_cast<uint8_t>(g_in.trigger); },
    [] { return static_cast<uint8_t>(g_in.gps); },
    [] {
      // A value waits here until the model asks for it; if a later row sets the input before that,
      // the earlier value is lost.
      const uint16_t s = static_cast<uint16_t>(g_in.gpsseg);
      g_in.gpsseg = 0; // given once, then 0
      return s;
    },
    [] {
      const uint8_t o = static_cast<uint8_t>(g_in.outincr);
      g_in.outincr = 0; // once after the request
      return o;
    },
    [] { return static_cast<float>(g_in.speed); },
    nullptr,
    [] { return static_cast<uint8_t>(g_in.reset); },
    [] { return static_cast<float>(g_in.fuel); },
    [] {
      const uint8_t l = static_cast<uint8_t>(g_in.fuellap);
      g_in.fuellap = 0; // once after the lap was signalled
      return l;
    },
    [](uint16_t lap, uint16_t outing, float t) {
      // The second field tells the two callbacks apart: false here, true for the update call
      // below.
      if (g_events) g_events->push_back({g_ms, false, lap, outing, t});
    },
    [](uint16_t lap, uint16_t outing, float t) {
      if (g_events) g_events->push_back({g_ms, true, lap, outing, t});
    },
};

struct output_t {
  std::string name;
  // Reads the model's variable at the moment of the call, so the table can be built before the
  // model has run.
  std::function<double()> get;
};
std::vector<output_t> make_outputs() {
  std::vector<output_t> t;
  auto f = [&](const char* n, const float* p) { t.push_back({n, [p] { return static_cast<double>(*p); }}); };
  auto b = [&](const char* n, const uint8_t* p) { t.push_back({n, [p] { return static_cast<double>(*p); }}); };
  f("laptime", &laptime); f("laptimeold", &laptimeold); f("laptime_sb", &laptime_sb); f("lapcurr_sb", &lapcurr_sb);
  f("lapdiff", &lapdiff); f("lapdiffb", &lapdiffb); f("lapdiffpred", &lapdiffpred);
  // laptimebest is itself a pointer, so it is followed at each read rather than when the table is
  // built; fuelcons and fueltotal are handled alike.
  t.push_back({"laptimebest", [] { return static_cast<double>(*laptimebest); }});
  f("lapcurr", &lapcurr); f("lapctr_lapfunc", &lapctr_lapfunc); f("outing", &outing); f("distlap", &distlap);
  f("ddistlap", &ddistlap); f("dist", &dist); b("lapsegctr", &lapsegctr); f("laptimeseg", &laptimeseg);
  f("lapseg_dlast", &lapseg_dlast); f("lapseg_dbest", &lapseg_dbest); f("lapseg_dpred", &lapseg_dpred);
  f("lapcurrpred", &lapcurrpred); f("lapintrpl_dlast", &lapintrpl_dlast); f("lapintrpl_dbest", &lapintrpl_dbest);
  f("lapintrpl_dpred", &lapintrpl_dpred); f("lapcurrpred_intrpl", &lapcurrpred_intrpl);
  f("cntdowntime", &cntdowntime);
  t.push_back({"laptimestamp", [] { return static_cast<double>(laptimestamp); }});
  b("b_lapin", &b_lapin); b("b_laptrgm", &b_laptrgm); b("b_laptrgi", &b_laptrgi); b("b_laptrg", &b_laptrg);
  b("b_laptrgb", &b_laptrgb); b("b_laptrgim", &b_laptrgim); b("b_gpslaptrg", &b_gpslaptrg);
  b("b_speedlapmn", &b_speedlapmn); b("b_llapmn", &b_llapmn); b("b_lapset", &b_lapset);
  b("b_laptimevalid", &b_laptimevalid); b("b_bestlap", &b_bestlap); b("b_lapseg", &b_lapseg);
  b("b_lapval_changed", &b_lapval_changed); b("e_lap", &e_lap);
  t.push_back({"fuelcons", [] { return static_cast<double>(*fuelcons); }});
  t.push_back({"fueltotal", [] { return static_cast<double>(*fueltotal); }});
  f("fuellap", &fuellap); f("fuellapold", &fuellapold); f("fuelrem", &fuelrem); f("laprem", &laprem);
  f("fuelcons_scope1", &fuelcons_scope1); f("fuelcons_scope2", &fuelcons_scope2);
  return t;
}
// The order of this table is the order of the names lap_trace_output_names returns.
const std::vector<output_t>& outputs() {
  static const std::vector<output_t> t = make_outputs();
  return t;
}
}  // namespace

// Reads "# set NAME=VALUE" presets, one header line and then rows of time and values. It stops at
// the first error with the line number in the text, and the trace then holds only what was read
// before it.
bool lap_trace_parse(std::istream& in, lap_trace_t* trace, std::string* error) {
  *trace = lap_trace_t{};
  std::string line;
  // Input index for each header column after ms: columns[0] belongs to cell 1 of a row.
  std::vector<int> columns;
  bool header = false;
  int n = 0;
  while (std::getline(in, line)) {
    // Blank and comment lines count too, so the number in an error is the line's place in the
    // file.
    n++;
    line = trim(line);
    if (line.empty()) continue;
    if (line[0] == '#') {
      const std::string body = trim(line.substr(1));
      // Other comments are skipped. A set line may stand anywhere, even between rows, but still
      // takes effect at the start of the run. "# set TRACK_LEN = 5000" gives the name TRACK_LEN
      // and the value 5000.
      if (body.rfind("set ", 0) != 0) continue;
      const std::string assign = trim(body.substr(4));
      const size_t eq = assign.find('=');
      double v = 0;
      // Without an equals sign the index is -1, which ends the check below before the value is
      // looked at.
      const int idx = eq == std::string::npos ? -1 : find_input(trim(assign.substr(0, eq)));
      if (idx < 0 || !number(trim(assign.substr(eq + 1)), &v)) {
        *error = "line " + std::to_string(n) + ": bad set";
        return false;
      }
      trace->presets.push_back({idx, v});
      continue;
    }
    const std::vector<std::string> cells = split(line, ',');
    if (!header) {
      if (cells.empty() || trim(cells[0]) != "ms") {
        *error = "line " + std::to_string(n) + ": header must start with ms";
        return false;
      }
      for (size_t i = 1; i < cells.size(); i++) {
        const int idx = find_input(trim(cells[i]));
        if (idx < 0) {
          *error = "line " + std::to_string(n) + ": unknown input " + trim(cells[i]);
          return false;
        }
        columns.push_back(idx);
      }
      header = true;
      continue;
    }
    double ms = 0;
    // A row may have fewer cells than the header but not more. Times must not go back; equal times
    // are allowed, and the later row then wins for an input both set.
    if (cells.empty() || !number(trim(cells[0]), &ms) || ms < 0 || cells.size() > columns.size() + 1 ||
        (!trace->rows.empty() && ms < trace->rows.back().ms)) {
      *error = "line " + std::to_string(n) + ": bad row";
      return false;
    }
    // A fraction of a millisecond is dropped: 5.7 becomes 5, and the next row is compared with 5.
    lap_trace_t::row_t row{static_cast<uint32_t>(ms), {}};
    for (size_t i = 1; i < cells.size(); i++) {
      const std::string c = trim(cells[i]);
      // An empty cell sets nothing, so the row leaves that input as it is.
      if (c.empty()) continue;
      double v = 0;
      if (!number(c, &v)) {
        *error = "line " + std::to_string(n) + ": bad value " + c;
        return false;
      }
      row.cells.push_back({columns[i - 1], v});
    }
    trace->rows.push_back(row);
    // Times never decrease, so the last row read has the greatest one; the run ends there.
    trace->end_ms = row.ms;
  }
  if (!header) {
    *error = "no header";
    return false;
  }
  return true;
}

// Searches the named outputs first, then the segment arrays. The value is left untouched when the
// result is false.
bool lap_trace_output(const std::string& name, double* value) {
  for (const output_t& o : outputs())
    if (o.name == name) {
      *value = o.get();
      return true;
    }
  // These elements are not among the listed names and are reached only by asking, as with
  // "lapseg_best[2]": the prefix is cut off and atoi reads 2, stopping at the bracket.
  const char* arrays[] = {"lapseg_curr[", "lapseg_last[", "lapseg_best["};
  const float* data[] = {lapseg_curr, lapseg_last, lapseg_best};
  for (int a = 0; a < 3; a++) {
    const std::string prefix = arrays[a];
    if (name.rfind(prefix, 0) != 0 || name.back() != ']') continue;
    const int i = std::atoi(name.c_str() + prefix.size());
    if (i < 0 || i >= LAP_SEGMENTS) return false;
    *value = data[a][i];
    return true;
  }
  return false;
}

const std::vector<std::string>& lap_trace_output_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const output_t& o : outputs()) n.push_back(o.name);
    return n;
  }();
  return names;
}

namespace {
// Borrowed from the caller, so the trace must stay alive and unchanged until lap_trace_end.
const lap_trace_t* g_trace = nullptr;
// The first row not yet applied; it only moves forward during a run.
size_t g_next = 0;
}  // namespace

// Sets up a run in layers where the later one wins: zero for every input, then the fixed defaults,
// the presets, and the rows at time 0. A caller that steps the model itself starts here, calls
// lap_trace_advance before each step and finishes with lap_trace_end.
void lap_trace_begin(const lap_trace_t& trace, std::vector<lap_trace_event_t>* events) {
  g_in = scripted_t{};
  g_events = events;
  g_ms = 0;
  g_trace = &trace;
  g_next = 0;
  lap_model_set_ops(&TRACE_OPS);
  // Every run starts from the inputs a unit has before its modules run.
  for (size_t i = 0; i < inputs().size(); i++) apply({static_cast<int>(i), 0.0});
  // Must follow the zeroing, which would wipe the levels, and precede the presets, so that a trace
  // can still choose others.
  SIG_ACT_LVL = FC_SIG_ACT_LVL = 1;
  *laptimebest = LAP_BEST_RESET;
  for (const lap_trace_t::cell_t& c : trace.presets) apply(c);
  lap_trace_advance(0);
}

// Applies every waiting row up to and including ms. With rows at 10, 10 and 25, a call with 10
// applies two and a call with 24 none. Going back in time undoes nothing.
void lap_trace_advance(uint32_t ms) {
  g_ms = ms;
  while (g_trace && g_next < g_trace->rows.size() && g_trace->rows[g_next].ms <= ms) {
    for (const lap_trace_t::cell_t& c : g_trace->rows[g_next].cells) apply(c);
    g_next++;
  }
}

// Lets go of the caller's trace and event list, so both may be destroyed afterwards. The input
// values stay as the run left them.
void lap_trace_end() {
  g_events = nullptr;
  g_trace = nullptr;
  lap_model_set_ops(nullptr);
}

void lap_trace_run(const lap_trace_t& trace, const std::function<void(uint32_t)>& after_ms,
                   std::vector<lap_trace_event_t>* events) {
  // Comes before the model's initialization, so that the callbacks and starting inputs are already
  // in place when it runs.
  lap_trace_begin(trace, events);
  application_vkt_initialize(1);
  event_init_func_P1();
  application_vkt_step2();
  application_vkt_step1();
  application_vkt_step0();
  if (after_ms) after_ms(0);
  for (uint32_t ms = 1; ms <= trace.end_ms; ms++) {
    // The inputs go first, so a row at time ms already acts on the steps of that millisecond, and
    // after_ms sees the result.
    lap_trace_advance(ms);
    application_vkt_step0();
    // At 100 ms all three steps run, at 110 step0 and step1, at 111 step0 alone. The faster step
    // runs first here, unlike at start-up above.
    if (ms % 10 == 0) application_vkt_step1();
    if (ms % 100 == 0) application_vkt_step2();
    if (after_ms) after_ms(ms);
  }
  lap_trace_end();
}
