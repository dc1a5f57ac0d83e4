export const greeting = "aus dem Modul";
