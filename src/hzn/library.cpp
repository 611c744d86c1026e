/*
 * Holds fixed tables of LOPA screening values and prompts, with no logic of its own. The tables
 * are built during static initialization, so an initializer in another source file must not rely
 * on them being ready.
 */
#include "hzn/library.h"

namespace hzn::library {

// The order is not strictly by value: the large external fire at 0.01 follows entries at 0.001, so
// a search must not assume sorting. Where a label names a basis, the number has to be scaled by
// it: at 0.001 per 100 m, 250 m of piping gives 0.0025.
const std::vector<std::pair<QString, double>> TYPICAL_IEF = {
    {QStringLiteral("BPCS instrument loop failure"), 0.1},
    {QStringLiteral("Regulator failure"), 0.1},
    {QStringLiteral("Pump seal failure"), 0.1},
    {QStringLiteral("Cooling water failure"), 0.1},
    {QStringLiteral("Unloading / loading hose failure"), 0.1},
    {QStringLiteral("Operator failure (routine task, once a month or more often)"), 0.1},
    {QStringLiteral("Safety valve opens spuriously"), 0.01},
    {QStringLiteral("Gasket / packing blowout"), 0.01},
    {QStringLiteral("Third-party intervention (external impact)"), 0.01},
    {QStringLiteral("Operator failure (task done a few times a year)"), 0.01},
    {QStringLiteral("Atmospheric tank failure"), 0.001},
    {QStringLiteral("Piping leak (10 % section, per 100 m)"), 0.001},
    {QStringLiteral("Lightning strike"), 0.001},
    {QStringLiteral("Large external fire (aggregate causes)"), 0.01},
    {QStringLiteral("Turbine / diesel engine overspeed with casing breach"), 0.0001},
    {QStringLiteral("Crane load drop (per lift)"), 0.0001},
    {QStringLiteral("Piping residual failure (full breach, per 100 m)"), 0.00001},
    {QStringLiteral("Pressure vessel residual failure"), 0.000001},
};

// The type texts match, character for character, the first seven default safeguard_types in
// lists.cpp; change both together. A SIF row carries the highest PFD of its SIL band, so SIL 2,
// which spans 0.001 to 0.01, is entered as 0.01. An initiating frequency of 0.1 per year behind
// that one layer gives 0.001 per year.
const std::vector<TypicalIpl> TYPICAL_IPL = {
    {QStringLiteral("BPCS control loop"), QStringLiteral("BPCS control"), 0.1},
    {QStringLiteral("Operator response to alarm (10 min or more)"), QStringLiteral("Alarm + operator response"), 0.1},
    {QStringLiteral("SIL 1 SIF"), QStringLiteral("SIF / SIS"), 0.1},
    {QStringLiteral("SIL 2 SIF"), QStringLiteral("SIF / SIS"), 0.01},
    {QStringLiteral("SIL 3 SIF"), QStringLiteral("SIF / SIS"), 0.001},
    {QStringLiteral("Relief valve (clean service)"), QStringLiteral("Relief device"), 0.01},
    {QStringLiteral("Rupture disc"), QStringLiteral("Relief device"), 0.01},
    {QStringLiteral("Dike / bund"), QStringLiteral("Passive (dike, fireproofing, blast wall)"), 0.01},
    {QStringLiteral("Underground drainage system"), QStringLiteral("Passive (dike, fireproofing, blast wall)"), 0.01},
    {QStringLiteral("Open vent (no valve)"), QStringLiteral("Mechanical / inherent design"), 0.01},
    {QStringLiteral("Fireproofing"), QStringLiteral("Passive (dike, fireproofing, blast wall)"), 0.01},
    {QStringLiteral("Blast wall / bunker"), QStringLiteral("Passive (dike, fireproofing, blast wall)"), 0.001},
    {QStringLiteral("Flame / detonation arrester"), QStringLiteral("Mechanical / inherent design"), 0.01},
    {QStringLiteral("Deluge system (fire and gas detection)"), QStringLiteral("Detection & mitigation (F&G, deluge)"), 0.1},
};

// Names without numbers; the values entered for them are probabilities or fractions from 0 to 1.
// For time at risk, a hazard present 876 of the 8760 hours in a year gives 0.1.
const QStringList MODIFIER_PROMPTS = {
    QStringLiteral("Probability of ignition"),
    QStringLiteral("Probability of personnel in the affected area (occupancy)"),
    QStringLiteral("Probability of fatal injury"),
    QStringLiteral("Probability of explosion (given ignition)"),
    QStringLiteral("Probability of wind towards the occupied area"),
    QStringLiteral("Time at risk (fraction of the year the hazard exists)"),
};

const QString LOPA_SOURCE = QStringLiteral(
    "CCPS, Layer of Protection Analysis: Simplified Process Risk Assessment (2001), screening values");

}  // namespace hzn::library
