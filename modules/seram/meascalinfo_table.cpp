// The fixed label table, built at compile time from the label list and the layout rows.
#include <array>
#include <iterator>
#include <type_traits>

#include "meascalinfo.h"
#include "meascalinfo_labels.h"
#include "seram_layout.h"

namespace {

// FORM_ROW and FORM_GIVEN entries are both registered and differ only in where their address, type
// and count come from. FORM_PENDING entries count towards the list size and the uniqueness check,
// but pick() drops them.
enum form_t { FORM_ROW, FORM_GIVEN, FORM_PENDING };
// One list entry as the compile-time code sees it. The tables at the end of the file keep the name
// and info of registered entries; the form only steers the filtering.
struct label_def_t {
  // Points to the string literal made by the # operator, which lives as long as the program, so
  // copying the pointer into NAMES is enough.
  const char* name;
  form_t form;
  // All zero for a pending entry, which is why such an entry must not reach INFOS.
  meascalinfo_t info;
};

// Gives the type code of one element. The reference has to go first, because remove_all_extents
// leaves a reference to an array unchanged; then the array extents go, then const and volatile.
// For example, const uint16_t (&)[4] becomes const uint16_t[4], then const uint16_t, then
// uint16_t.
template <class Ref>
constexpr uint32_t row_type() {
  // seram_type_code is chosen by the bare element type, so a type it does not support stops the
  // build here rather than giving a wrong code at run time.
  return seram_type_code<std::remove_cv_t<std::remove_all_extents_t<std::remove_reference_t<Ref>>>>();
}
template <class Ref>
constexpr uint32_t row_count() {
  using A = std::remove_reference_t<Ref>;
  // The reference is already stripped in A; without that, is_array_v would be false for a
  // reference to an array and every array would count as 1.
  if constexpr (std::is_array_v<A>) {
    // The extent of the first dimension: an array declared with [8] gives 8.
    return static_cast<uint32_t>(std::extent_v<A>);
  } else {
    // A scalar counts as an array of one element, so no registered R entry has a count of 0.
    return 1;
  }
}

// The label's name is used three ways: as text, as the constant in seram_addr and as the declared
// object whose type is measured. A misspelt R entry therefore fails to compile. The initialiser
// follows the field order of meascalinfo_t, with the mask ahead of factor and offset, although the
// list gives the mask last.
#define LABEL_ROW(name, f, o, m) \
  {#name, FORM_ROW, {MEASCALINFO_FIXED_TOP | seram_addr::name, row_type<decltype(name)>(), row_count<decltype(name)>(), m, f, o}},
// The parentheses keep an address expression whole inside the OR. EPKID becomes
// MEASCALINFO_FIXED_TOP | 0x20 with type 0 and count 13. Entries of this form have no conversion
// or mask of their own and get mask 0, factor 1 and offset 0.
#define LABEL_GIVEN(name, a, t, c) {#name, FORM_GIVEN, {MEASCALINFO_FIXED_TOP | (a), t, c, 0, 1.0f, 0.0f}},
// Uses the name only as text, so a pending label needs no declaration in the layout. The group is
// accepted but not stored.
#define LABEL_PENDING(name, group) {#name, FORM_PENDING, {}},
// Holds every entry in list order, pending ones included; the helpers below filter it or search
// it.
constexpr label_def_t LABELS[] = {MEASCALINFO_LABELS(LABEL_ROW, LABEL_GIVEN, LABEL_PENDING)};
// Counts pending entries too, so moving a label from P to R leaves this number alone, while adding
// or deleting a line changes it and needs the constant updated.
static_assert(std::size(LABELS) == MEASCALINFO_LABELS_IN_LIST, "the list holds every label of the registry");

// Compares two strings in constant expressions, where strcmp cannot be relied on. Both pointers
// must be non-null and the strings terminated.
constexpr bool same(const char* a, const char* b) {
  // Stops at the first difference or at the end of a. If b ends first, its terminator differs from
  // the character in a, so neither string is read past its end.
  for (; *a != 0 && *a == *b; ++a, ++b) {
  }
  // Equal only if both stopped at their terminator. For "ana1" and "ana10" the loop stops with 0
  // against '0', and the result is false.
  return *a == *b;
}
// N is deduced from the argument, so one function serves the layout tables whatever their lengths.
template <size_t N>
constexpr bool in_rows(const seram_row_t (&rows)[N], const char* name) {
  // A plain linear search is enough, because has_row is used here only inside static_assert and
  // costs nothing at run time.
  for (const seram_row_t& r : rows)
    if (same(r.name, name)) return true;
  return false;
}
// Searches three layout tables by exact name. A row that lands in a further table would go
// unnoticed by the pending check until that table is added here.
constexpr bool has_row(const char* name) {
  return in_rows(SERAM_REFPAGE_TABLE, name) || in_rows(SERAM_SIGPAGE_TABLE, name) ||
         in_rows(SERAM_ADAPTVOL_TABLE, name);
}
// A pending label whose row has landed must be registered: move it from P to R.
#define CHECK_PENDING(name, group) static_assert(!has_row(#name), #name " has a layout row: make it an R entry");
// Swallows R and G entries whatever their number of arguments, so that the next expansion leaves
// only the checks for P.
#define CHECK_NONE(...)
// Expands the list a second time, giving one static_assert per pending label. Each assertion names
// its label, so the build error says which entry has to move. There is no semicolon here because
// CHECK_PENDING already ends with one.
MEASCALINFO_LABELS(CHECK_NONE, CHECK_NONE, CHECK_PENDING)

constexpr bool names_unique() {
  // Compares each pair once by starting j after i, which also keeps an entry from being compared
  // with itself.
  for (size_t i = 0; i < std::size(LABELS); i++)
    for (size_t j = i + 1; j < std::size(LABELS); j++)
      if (same(LABELS[i].name, LABELS[j].name)) return false;
  return true;
}
// Covers pending entries as well, so a label cannot stand in the list both as P and as R while it
// is being moved.
static_assert(names_unique(), "a label is listed twice");

// Counts the entries that pick() will keep. Both functions must use the same test on form, or the
// array size and its contents would no longer agree.
constexpr size_t registered() {
  size_t n = 0;
  // The comparison yields a bool, which adds 1 for a registered entry and 0 for a pending one.
  for (const label_def_t& l : LABELS) n += l.form != FORM_PENDING;
  return n;
}
// Has to be a constant, since it is the size of the arrays that pick() returns.
constexpr size_t FIXED = registered();

// Copies one field of every registered entry into an array, keeping list order and closing the
// gaps left by pending ones. If entries 0, 1 and 3 are registered and 2 is pending, entry 3 lands
// at index 2.
template <class T, class F>
constexpr std::array<T, FIXED> pick(F field) {
  std::array<T, FIXED> out{};
  // Advances only when an entry is kept and ends at FIXED. Writing beyond the array during
  // constant evaluation would be a compile error.
  size_t k = 0;
  for (const label_def_t& l : LABELS)
    if (l.form != FORM_PENDING) out[k++] = field(l);
  return out;
}
// NAMES and INFOS come from the same filter over the same list, so index i means the same label in
// both. Build any further parallel table through pick() too.
constexpr auto NAMES = pick<const char*>([](const label_def_t& l) { return l.name; });
constexpr auto INFOS = pick<meascalinfo_t>([](const label_def_t& l) { return l.info; });

}  // namespace

// Points into a constexpr array with static storage, so it is set before any run-time initialiser
// runs and stays valid until the program ends. Nobody has to free it.
const char* const* const labelNames = NAMES.data();
const meascalinfo_t* const allmeascalinfo = INFOS.data();
// The upper bound for indexing both labelNames and allmeascalinfo. It is smaller than
// MEASCALINFO_LABELS_IN_LIST by the number of pending labels, so that constant must not be used as
// a loop limit.
const uint32_t meascalinfo_fixed_count = FIXED;
