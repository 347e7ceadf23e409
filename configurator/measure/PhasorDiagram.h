#pragma once

#include "host/Snapshot.h"

#include <QWidget>
#include <vector>

// The phasor diagram of the three phases: each phase voltage at its place in the
// system (A up, B and C 120 degrees behind each other), each phase current turned from its
// voltage by the phase's angle phi = atan2(Q, P), drawn dashed. Voltages and currents have
// scales of their own (the longest of each reaches the same fraction of the circle). A phase
// whose angle is unknown draws no current arrow; its magnitudes still stand in the legend.
class PhasorDiagram : public QWidget {
    Q_OBJECT
public:
    explicit PhasorDiagram(QWidget* parent = nullptr);

    void setPhasors(std::vector<host::Phasor> phasors);
    const std::vector<host::Phasor>& phasors() const { return m_phasors; }

    QSize sizeHint() const override { return {320, 300}; }
    QSize minimumSizeHint() const override { return {200, 200}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<host::Phasor> m_phasors;
};

// The colour of a phase's arrows: A yellow, B green, C red, as the phases are marked here.
QColor phaseColour(char phase);
