#include "hzn/library.h"

#include "core/numbers.h"
#include "hzn/lists.h"

namespace hzn::library {

const std::vector<TypicalIpl> TYPICAL_IPL = {
    {QStringLiteral("BPCS control loop (independent of the initiating event)"), QStringLiteral("BPCS control"), 0.1},
    {QStringLiteral("Operator response to an alarm (at least 10 min to act)"),
     QStringLiteral("Alarm + operator response"), 0.1},
    {QStringLiteral("Safety instrumented function, SIL 1"), QStringLiteral("SIF / SIS"), 0.1},
    {QStringLiteral("Safety instrumented function, SIL 2"), QStringLiteral("SIF / SIS"), 0.01},
    {QStringLiteral("Safety instrumented function, SIL 3"), QStringLiteral("SIF / SIS"), 0.001},
    {QStringLiteral("Pressure relief valve (clean service)"), QStringLiteral("Relief device"), 0.01},
    {QStringLiteral("Rupture disc"), QStringLiteral("Relief device"), 0.01},
    {QStringLiteral("Vacuum breaker"), QStringLiteral("Mechanical / inherent design"), 0.01},
    {QStringLiteral("Flame / detonation arrestor (inspected)"), QStringLiteral("Mechanical / inherent design"), 0.01},
    {QStringLiteral("Dike / bund"), QStringLiteral("Passive (dike, fireproofing, blast wall)"), 0.01},
    {QStringLiteral("Fireproofing"), QStringLiteral("Passive (dike, fireproofing, blast wall)"), 0.01},
    {QStringLiteral("Blast wall / bunker"), QStringLiteral("Passive (dike, fireproofing, blast wall)"), 0.001},
    {QStringLiteral("Fire and gas detection with automatic deluge"),
     QStringLiteral("Detection & mitigation (F&G, deluge)"), 0.1},
};

const std::vector<TypicalIef> TYPICAL_IEF = {
    {QStringLiteral("BPCS instrument loop failure"), 0.1},
    {QStringLiteral("Pressure regulator failure"), 0.1},
    {QStringLiteral("Pump seal failure"), 0.1},
    {QStringLiteral("Loading / unloading hose failure"), 0.1},
    {QStringLiteral("Cooling water failure"), 0.1},
    {QStringLiteral("Operator failure to carry out a routine procedure (monthly task)"), 0.1},
    {QStringLiteral("Gasket / packing blowout"), 0.01},
    {QStringLiteral("Safety valve opens spuriously"), 0.01},
    {QStringLiteral("Third-party intervention (external impact)"), 0.01},
    {QStringLiteral("Piping leak, 10 % section (per 100 m)"), 0.001},
    {QStringLiteral("Atmospheric tank failure"), 0.001},
    {QStringLiteral("Lightning strike"), 0.001},
    {QStringLiteral("Turbine / engine overspeed with casing breach"), 0.0001},
    {QStringLiteral("Pressure vessel residual failure"), 0.00001},
    {QStringLiteral("Piping full breach (per 100 m)"), 0.00001},
};

const QStringList MODIFIER_PROMPTS = {
    QStringLiteral("Probability of ignition"),
    QStringLiteral("Probability of explosion after ignition"),
    QStringLiteral("Probability of personnel in the affected area (occupancy)"),
    QStringLiteral("Probability of fatal injury"),
    QStringLiteral("Time at risk (fraction of the year)"),
    QStringLiteral("Probability that the wind blows toward the affected area"),
};

const QString LOPA_SOURCE =
    QStringLiteral("CCPS, Layer of Protection Analysis: Simplified Process Risk Assessment, 2001");

QString ipl_line(const TypicalIpl& ipl) { return ipl.name + QStringLiteral(": PFD ") + num::fmt_e(ipl.pfd, 0); }

QString ief_line(const TypicalIef& ief) {
    return ief.name + QStringLiteral(": ") + num::fmt_e(ief.frequency, 0) + QStringLiteral(" /yr");
}

QString deviation_name(const QString& guideword, const QString& parameter) {
    const QString g = guideword.trimmed(), p = parameter.trimmed();
    static const auto defaults = lists::default_deviations();
    for (const auto& d : defaults)
        if (d && d->guideword == g && d->parameter == p && !d->name.isEmpty()) return d->name;
    if (g.isEmpty()) return p.toLower();
    if (p.isEmpty()) return g;
    return g + QLatin1Char(' ') + p.toLower();
}

}  // namespace hzn::library
