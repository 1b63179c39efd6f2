import { open } from "./nuvarel.js";

export async function select(): Promise<void> {
  const token = await open("ZovaPkcs11ATX.dll");
  await token.SelectCert("1"); // a number parameter given a text
}
