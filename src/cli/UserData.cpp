/*
 * Turns the choices made for a run into the two objects a mode reads from: a data source whose
 * clock is frozen or left at its default, and a budget that is a constant or follows the settings
 * file. The optional argument of each factory picks the variant.
 */
#include "UserData.h"

#include "CliSupport.h"

#include <SettingsFile.h>
#include <SettingsSource.h>
#include <SettingsStore.h>
#include <StoredBudgetSource.h>
#include <VantrelDataSource.h>
#include <XdgConfigHome.h>

#include <QDir>

namespace UserData {
namespace {

// A budget that never changes during the run.
class FixedBudget final : public SettingsSource {
public:
    explicit FixedBudget(double budget) : m_budget(budget) {}
    double dailyBudgetUSD() const override { return m_budget; }

private:
    const double m_budget;
};

} // namespace

std::shared_ptr<VantrelDataSource> dataSource(std::optional<Instant> oneShotAt)
{
    VantrelDataSource::Config config{.diagnostic = &CliSupport::writeDiagnostic, .priceFile = XdgConfigHome::priceFilePath()};
    // The lambda holds its own copy of the instant, so it outlives this call and gives the same
    // moment each time.
    if (oneShotAt)
        config.clock = [now = *oneShotAt] { return now; };
    else
        config.keepWholeSeconds = VantrelDataSource::kResidentKeepWholeSeconds;
    return std::make_shared<VantrelDataSource>(std::move(config));
}

QString dataDirectory()
{
    return VantrelDataSource::dataDirectory(QDir::homePath());
}

std::unique_ptr<SettingsSource> budget(std::optional<double> givenUSD, FileWatcher *followWith)
{
    // A given budget wins even when a watcher is passed.
    if (givenUSD)
        return std::make_unique<FixedBudget>(*givenUSD);
    if (followWith)
        return std::make_unique<StoredBudgetSource>(SettingsFile::defaultPath(), *followWith);
    // Read once, here: later changes to the file do not reach this source.
    return std::make_unique<FixedBudget>(SettingsStore::storedBudget(SettingsFile::defaultPath()));
}

} // namespace UserData
