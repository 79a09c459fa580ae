export const schemaPath: string;
export const modulePath: string;
export function renderSettingsModule(schemaText?: string): string;
