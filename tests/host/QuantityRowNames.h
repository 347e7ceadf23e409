#pragma once

// The row names the host tests give the module's 27 measured quantities, in the order in
// which the module carries them (row k, quantity k).
inline constexpr const char* kQuantityRowNames[27] = {"Напряжение (Ua)", "Напряжение (Ub)", "Напряжение (Uc)", "Напряжение (Uo)", "Ток (Ia)",
                                "Ток (Ib)", "Ток (Ic)", "Ток (Io)", "Напряжение (Uab)", "Напряжение (Ubc)",
                                "Напряжение (Uca)", "Мощность (Pa)", "Мощность (Pb)", "Мощность (Pc)", "Мощность (P)",
                                "Мощность (Qa)", "Мощность (Qb)", "Мощность (Qc)", "Мощность (Q)", "Мощность (Sa)",
                                "Мощность (Sb)", "Мощность (Sc)", "Мощность (S)", "Мощность (Q'a)", "Мощность (Q'b)",
                                "Мощность (Q'c)", "Частота (f)"};
