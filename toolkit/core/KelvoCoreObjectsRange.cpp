// The numerical range: two doubles stored scaled.
#include "KelvoCoreObjectsRange.h"

#include "PlatformFixed.h"

Kelvo_NumericalRange& Kelvo_NumericalRange::operator=(const Kelvo_NumericalRange& other) {
    if (&other == this) return *this;
    // Resetting first means every field comes from `other`, including the scale.
    defaultStatus();
    _start = other._start;
    _end = other._end;
    _scale = other._scale;
    return *this;
}

void Kelvo_NumericalRange::defaultStatus() {
    _start = 0.0;
    _end = 0.0;
    _scale = 1.0;
}

Kelvo_QTObj* Kelvo_NumericalRange::clone() {
    return new Kelvo_NumericalRange(*this);
}

void Kelvo_NumericalRange::operator()(double a, double b) {
    // Values are stored already multiplied by the current scale.
    _start = _scale * a;
    _end = _scale * b;
}

Fixed Kelvo_NumericalRange::getFixedStart() const {
    return X2Fix(_start);
}

Fixed Kelvo_NumericalRange::getFixedEnd() const {
    return X2Fix(_end);
}

void Kelvo_NumericalRange::setFixedStart(Fixed f) {
    _start = Fix2X(f) * _scale;
}

void Kelvo_NumericalRange::setFixedEnd(Fixed f) {
    _end = Fix2X(f) * _scale;
}

void Kelvo_NumericalRange::setScale(double s) {
    // A zero scale is refused, because the factor divides by it. For example, start 10 at scale 2
    // changed to scale 4 gives factor 0.5 and start 5.
    if (s == 0.0 || s == _scale) return;
    double factor = _scale / s;
    _start *= factor;
    _end *= factor;
    _scale = s;
}
