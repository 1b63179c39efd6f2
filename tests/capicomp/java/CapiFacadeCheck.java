import com.Mero.QrbVurmoATLApplet;

/**
 * Calls the certificate component's natives from a JVM. Arguments: the library's absolute
 * path and the version it reports. Prints each failed check and exits with 1 if there was one.
 */
public class CapiFacadeCheck {
  private static int failures = 0;

  private static void check(String what, Object expected, Object actual) {
    boolean same = expected == null ? actual == null : expected.equals(actual);
    if (!same) {
      failures++;
      System.out.println("FAILED " + what + ": expected <" + expected + "> but was <" + actual + ">");
    }
  }

  public static void main(String[] args) {
    System.load(args[0]);
    QrbVurmoATLApplet component = new QrbVurmoATLApplet();

    check("version", args[1], component.GetVersion());
    check("request before any request", null, component.GetCsrForSign());
    check("no certificates yet", 0, component.GetIECertCount());

    // A null argument never reaches the operation: the last result stays as it was.
    check("empty bundle", 5005, component.AcceptPKCS7(""));
    check("null bundle", -1, component.AcceptPKCS7(null));
    check("null provider", -1, component.SetProviderName(null));
    check("null name", null, component.CreatePKCS10(null, 1024, 1));
    check("null of two texts", -1, component.RegWriteHKCUStr("Software\\Check\\S", null));
    check("result after the null arguments", 5005, component.GetErrorCode());
    check("its text", false, component.GetErrorMsg() == null);

    check("provider", 0, component.SetProviderName("Microsoft Enhanced Cryptographic Provider v1.0"));
    String request = component.CreatePKCS10("Java \u738b\u5c0f\u660e", 1024, 1);
    check("request made", true, request != null && request.startsWith("MII"));
    check("request kept", request, component.GetCsrForSign());
    check("no encryption request", null, component.GetCsrForEncrypt());

    check("registry write", 0, component.RegWriteHKCUStr("Software\\Check\\S", "\u503c"));
    check("registry read", "\u503c", component.RegReadHKCU("Software\\Check\\S"));
    check("registry read of nothing", null, component.RegReadHKCU("Software\\Check\\None"));

    System.exit(failures == 0 ? 0 : 1);
  }
}
