// Float readings into the unsigned integers of measurable variables: truncated, limited to the type, nothing below 0.
#pragma once

// saturate → v truncated, 0 for a negative value or NaN, max at and above max.
template <class T>
T saturate(float v, T max) {
  if (!(v > 0.0f)) return 0;
  if (v >= static_cast<float>(max)) return max;
  return static_cast<T>(v);
}
