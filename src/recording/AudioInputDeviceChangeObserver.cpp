#include "recording/AudioInputDeviceChangeObserver.h"

namespace kestrelune {
namespace {

bool isDeviceChange(const PulseChange &change)
{
    using Kind = PulseChange::Kind;
    switch (change.kind) {
    case Kind::sourceAdded:
    case Kind::sourceRemoved:
    case Kind::defaultSourceChanged:
    // A lost server takes every device with it, and one that comes back brings them back.
    case Kind::connectionLost:
    case Kind::connectionEstablished:
        return true;
    // A source's change is mostly its state or volume, which happens whenever someone records.
    case Kind::sourceChanged:
    case Kind::sinkAdded:
    case Kind::sinkRemoved:
    case Kind::sinkChanged:
    case Kind::defaultSinkChanged:
    case Kind::sourceOutputAdded:
    case Kind::sourceOutputRemoved:
    case Kind::sourceOutputChanged:
        return false;
    }
    return false;
}

} // namespace

std::unique_ptr<AudioInputDeviceChangeObserver> AudioInputDeviceChangeObserver::startObserving(
    std::function<void()> onChange, std::shared_ptr<PulseContext> context)
{
    return std::make_unique<AudioInputDeviceChangeObserver>(std::move(onChange), std::move(context));
}

AudioInputDeviceChangeObserver::AudioInputDeviceChangeObserver(
    std::function<void()> onChange, std::shared_ptr<PulseContext> context)
    : m_subscription(context->subscribe([onChange = std::move(onChange)](const PulseChange &change) {
        if (isDeviceChange(change)) {
            onChange();
        }
    }))
{
}

} // namespace kestrelune
