#pragma once

#include "model/MainForm.h"

#include <QMap>
#include <QStringList>
#include <map>

// A main window without widgets, for tests of the commands that load or build a
// configuration. Its lists carry the items of the real form; texts are a plain map;
// the data exchange and the form rules only record that they ran (in `calls`, e.g.
// "exchangeData(false)", "switchToModbus(true)"), except recomputeAddresses, which runs.
class MemoryMainForm : public MainForm {
public:
    MemoryMainForm();

    InterfaceSettings& settings() override { return m_settings; }
    RegisterMap& registers() override { return m_registers; }
    RegisterList& registerList() override { return m_list; }
    Selector& selector(int controlId) override;
    QString text(int controlId) const override { return m_texts.value(controlId); }
    void setText(int controlId, const QString& text) override { m_texts[controlId] = text; }
    void exchangeData(bool toModel) override;
    void refreshProtocolControls() override;
    void switchToIec(bool recompute) override;
    void switchToModbus(bool recompute) override;
    void line2ControlsOn() override;
    void line2ControlsOff() override;
    void recomputeAddresses() override;

    MemoryRegisterList& memoryList() { return m_list; }
    QStringList calls;

private:
    InterfaceSettings m_settings;
    RegisterMap m_registers;
    MemoryRegisterList m_list;
    std::map<int, ListSelector> m_selectors;
    QMap<int, QString> m_texts;
};
