#pragma once

#include "recording/AudioInputDevice.h"

#include <QAbstractButton>
#include <QDialog>
#include <QList>

#include <optional>

class QVBoxLayout;

namespace kestrelune {

class MicrophoneLevelMonitor;

// What the microphone sheet shows and where it reports: the settings tab holds this state and the
// meter.
class SettingsMicrophonePickerModel {
public:
    virtual ~SettingsMicrophonePickerModel() = default;

    [[nodiscard]] virtual const QList<AudioInputDevice> &microphoneDevices() const = 0;
    // The device dictation records from now, the system default included.
    [[nodiscard]] virtual std::optional<QString> effectiveDictationMicrophoneUID() const = 0;
    [[nodiscard]] virtual bool isSystemDefaultMicrophoneSelected() const = 0;
    [[nodiscard]] virtual MicrophoneLevelMonitor &microphoneLevelMonitor() const = 0;
    virtual void selectMicrophone(const AudioInputDevice &device) = 0;
    virtual void selectSystemDefaultMicrophone() = 0;
    virtual void dismissDictationMicrophonePicker() = 0;

protected:
    SettingsMicrophonePickerModel() = default;
    SettingsMicrophonePickerModel(const SettingsMicrophonePickerModel &) = default;
    SettingsMicrophonePickerModel &operator=(const SettingsMicrophonePickerModel &) = default;
};

// The live input meter of the chosen microphone: fifteen capsules, the lit ones green.
class SettingsMicrophoneInputBars : public QWidget {
    Q_OBJECT

public:
    explicit SettingsMicrophoneInputBars(QWidget *parent = nullptr);

    [[nodiscard]] double level() const { return m_level; }
    void setLevel(double level);
    [[nodiscard]] int activeBarCount() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_level = 0;
};

// One choice of the microphone sheet: title (with a warning triangle for a wireless device and a
// check mark while chosen), an optional subtitle, and the meter while chosen.
class SettingsMicrophoneOptionCard : public QAbstractButton {
    Q_OBJECT

public:
    struct Model {
        QString title;
        std::optional<QString> subtitle;
        bool isSelected = false;
        double level = 0;
        bool showsInputBars = true;
        bool showsWarning = false;
    };

    explicit SettingsMicrophoneOptionCard(Model model, QWidget *parent = nullptr);

    [[nodiscard]] const Model &model() const { return m_model; }
    [[nodiscard]] SettingsMicrophoneInputBars *inputBars() const { return m_bars; }
    void setLevel(double level);
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    [[nodiscard]] int subtitleHeight(int width) const;

    Model m_model;
    SettingsMicrophoneInputBars *m_bars = nullptr;
};

// The sheet in which the dictation microphone is chosen: the built-in devices, "Auto-detect", then
// the others, each a card; a choice is stored at once and the sheet stays. The model holds the state
// and the meter; Escape and the close button dismiss the sheet through the model.
class SettingsMicrophonePickerSheet : public QDialog {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 390;

    SettingsMicrophonePickerSheet(SettingsMicrophonePickerModel &model, QWidget *parent);

    // Shows the model's devices and choice afresh.
    void refresh();

    [[nodiscard]] QList<SettingsMicrophoneOptionCard *> cards() const;
    // The "Auto-detect" card; none while no device is listed.
    [[nodiscard]] SettingsMicrophoneOptionCard *autoDetectCard() const { return m_autoDetectCard; }
    [[nodiscard]] QAbstractButton *closeButton() const { return m_closeButton; }

public Q_SLOTS:
    void reject() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showLevel(double level);

    SettingsMicrophonePickerModel &m_model;
    QVBoxLayout *m_content;
    QAbstractButton *m_closeButton;
    SettingsMicrophoneOptionCard *m_autoDetectCard = nullptr;
};

} // namespace kestrelune
