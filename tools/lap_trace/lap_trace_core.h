// Runs the lap and fuel model over a scripted trace, as the rasters would, without the rest of the unit.
//
// Trace CSV: a header "ms,<input>,..." then rows; a row's values hold from its ms until the
// next row sets them again (an empty cell keeps the value). Lines "# set NAME=VALUE" set an
// input before start-up; other lines starting with '#' are comments. Inputs are the model's
// named input variables and the scripted neighbours: trigger, gps, gpsseg, outincr, speed,
// reset, fuel, fuellap.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

struct lap_trace_t {
  struct cell_t {
    int input; // index into the input table
    double value;
  };
  struct row_t {
    uint32_t ms;
    std::vector<cell_t> cells;
  };
  std::vector<cell_t> presets;
  std::vector<row_t> rows;
  uint32_t end_ms = 0; // the last millisecond run
};

// One call of the lap-trigger commands during the run.
struct lap_trace_event_t {
  uint32_t ms;
  bool update; // laptrigger_update, else laptrigger_event
  uint16_t lap, outing;
  float laptime;
};

// lap_trace_parse → true with the trace; false with *error naming the line.
bool lap_trace_parse(std::istream& in, lap_trace_t* trace, std::string* error);
// lap_trace_output → true with the named output's value now (names as the model's outputs;
// "laptimebest", "fuelcons", "fueltotal" read through their pointers; "lapseg_curr[i]" etc.).
bool lap_trace_output(const std::string& name, double* value);
// The output names written by lap_trace_run's rows.
const std::vector<std::string>& lap_trace_output_names();
// For a run that something else steps (the unit's rasters): lap_trace_begin sets every input to
// its start value, applies the presets and the rows of ms 0 and installs the scripted neighbours
// (their lap-trigger calls go to events); lap_trace_advance applies the rows up to ms and stamps
// later calls with it; lap_trace_end gives the model its default neighbours back.
void lap_trace_begin(const lap_trace_t& trace, std::vector<lap_trace_event_t>* events);
void lap_trace_advance(uint32_t ms);
void lap_trace_end();
// lap_trace_run: start-up as the unit does it (initialise, event initialisation, steps 2, 1, 0),
// then for ms = 1 .. end_ms the 1 ms step, the 10 ms step when ms % 10 == 0 and the 100 ms step
// when ms % 100 == 0; after_ms runs after each millisecond's steps.
void lap_trace_run(const lap_trace_t& trace, const std::function<void(uint32_t ms)>& after_ms,
                   std::vector<lap_trace_event_t>* events);
